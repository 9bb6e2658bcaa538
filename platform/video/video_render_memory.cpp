/*
 * Keeps in memory what a window renderer would have drawn. Init stores the format and lets Draw
 * succeed until Release; each successful Draw replaces the last picture and surface and raises the
 * count. One mutex covers that state and the readers hand out copies, so a test can look while
 * another thread draws.
 */
#include "platform/video/video_render_memory.h"

#include "platform/video/rgb24_stretch.h"

int CVideoRenderMemory::Init(NativeWindow window, const BitmapInfoHeader* format) {
  if (format == nullptr || failInit_) return 0;
  std::lock_guard guard(lock_);
  window_ = window;
  format_ = *format;
  format_.compression = kBitmapCompressionNone;
  // Computed in 64 bits because bits times pixels can outgrow int; 320x240 at 24 bits gives 24 *
  // 320 * 240 / 8 = 230400.
  format_.sizeImage = static_cast<uint32_t>(int64_t{format_.bitCount} * format_.width *
                                            (format_.height < 0 ? -format_.height : format_.height) / 8);
  initialised_ = true;
  // Init may follow Release to start again; the draw count carries on.
  released_ = false;
  return 1;
}

int CVideoRenderMemory::Draw(const uint8_t* picture, int left, int top, int right, int bottom) {
  std::lock_guard guard(lock_);
  if (picture == nullptr || !initialised_) return 0;
  const int width = right - left;
  const int height = bottom - top;
  if (width <= 0 || height <= 0) return 0;
  const int pictureHeight = format_.height < 0 ? -format_.height : format_.height;
  last_.left = left;
  last_.top = top;
  last_.right = right;
  last_.bottom = bottom;
  // Copied, since the caller's picture need not outlive the call.
  last_.picture.assign(picture, picture + Rgb24FrameBytes(format_.width, pictureHeight));
  last_.surface.assign(static_cast<size_t>(width) * height, 0);
  StretchRgb24ToXrgb32(picture, format_.width, pictureHeight,
                       reinterpret_cast<uint8_t*>(last_.surface.data()), width, height, width * 4);
  ++drawCount_;
  return 1;
}

void CVideoRenderMemory::Release() {
  std::lock_guard guard(lock_);
  initialised_ = false;
  released_ = true;
}

void CVideoRenderMemory::Invalidate(int left, int top, int right, int bottom) {
  std::lock_guard guard(lock_);
  Drawn area;
  area.left = left;
  area.top = top;
  area.right = right;
  area.bottom = bottom;
  invalidated_.push_back(std::move(area));
}

int CVideoRenderMemory::DrawCount() const {
  std::lock_guard guard(lock_);
  return drawCount_;
}

CVideoRenderMemory::Drawn CVideoRenderMemory::LastDrawn() const {
  std::lock_guard guard(lock_);
  return last_;
}

bool CVideoRenderMemory::Released() const {
  std::lock_guard guard(lock_);
  return released_;
}

std::vector<CVideoRenderMemory::Drawn> CVideoRenderMemory::Invalidated() const {
  std::lock_guard guard(lock_);
  return invalidated_;
}

BitmapInfoHeader CVideoRenderMemory::Format() const {
  std::lock_guard guard(lock_);
  return format_;
}
