/*
 * Composes a picture-in-picture image in big_, a bottom-up RGB24 buffer. Incoming pictures of any
 * size are scaled to the layout set by SetLayout; the inset is kept apart in small_ so that it can
 * be pasted again whenever a new big picture overwrites it. The Put methods, SetLayout and
 * CopyPicture share one lock, so a copy never shows a half-pasted inset.
 */
#include "core/media/video/video_mix.h"

#include <cstring>

#include "core/media/video/rgb24_resampler.h"
#include "platform/video/bitmap_info_header.h"

CVideoMix::CVideoMix()
    : big_(static_cast<size_t>(Rgb24FrameBytes(352, 288)), kBlankByte),
      small_(static_cast<size_t>(Rgb24FrameBytes(128, 96)), kBlankByte) {}

int CVideoMix::SetLayout(int bigWidth, int bigHeight, int smallWidth, int smallHeight, int x, int y) {
  if (bigWidth <= 0 || bigHeight <= 0 || smallWidth <= 0 || smallHeight <= 0 || x < 0 || y < 0) return 0;
  if (smallWidth >= bigWidth || smallHeight >= bigHeight) return 0;
  // The inset may touch the edge but not cross it: with widths 352 and 128, x = 224 is accepted
  // and 225 refused. The 64-bit sum keeps a huge x from overflowing.
  if (int64_t{x} + smallWidth > bigWidth || int64_t{y} + smallHeight > bigHeight) return 0;
  OrvaLib::CAutoMutex guard(&lock_);
  // Buffers are blanked only when their size changes, so moving the inset keeps both pictures.
  if (bigWidth != bigWidth_ || bigHeight != bigHeight_) {
    big_.assign(static_cast<size_t>(Rgb24FrameBytes(bigWidth, bigHeight)), kBlankByte);
  }
  if (smallWidth != smallWidth_ || smallHeight != smallHeight_) {
    small_.assign(static_cast<size_t>(Rgb24FrameBytes(smallWidth, smallHeight)), kBlankByte);
  }
  bigWidth_ = bigWidth;
  bigHeight_ = bigHeight;
  smallWidth_ = smallWidth;
  smallHeight_ = smallHeight;
  smallX_ = x;
  smallY_ = y;
  return 1;
}

bool CVideoMix::FrameFits(const uint8_t* frame, int lengthBytes, int widthPixels, int heightPixels) {
  return frame != nullptr && widthPixels > 0 && heightPixels > 0 &&
         int64_t{lengthBytes} == Rgb24FrameBytes(widthPixels, heightPixels);
}

void CVideoMix::ScaleInto(const uint8_t* frame, int widthPixels, int heightPixels, std::vector<uint8_t>& buffer,
                          int bufferWidth, int bufferHeight) {
  Rgb24Resample(frame, widthPixels, heightPixels, buffer.data(), bufferWidth, bufferHeight);
}

// The caller holds lock_, and the bounds checked in SetLayout keep each copied row inside big_.
void CVideoMix::PasteSmall() {
  const size_t smallRowBytes = static_cast<size_t>(smallWidth_) * 3;
  const size_t bigRowBytes = static_cast<size_t>(bigWidth_) * 3;
  // Bottom-up storage: the inset's top row (its last stored row) lands on the big
  // picture's row y from the top, which is stored as row H - y - 1.
  for (int i = 0; i < smallHeight_; ++i) {
    const uint8_t* from = &small_[smallRowBytes * (smallHeight_ - 1 - i)];
    // With a big height of 288, a small height of 96 and y = 10, the first pass copies stored row
    // 95 to stored row 277.
    uint8_t* to = &big_[bigRowBytes * (bigHeight_ - smallY_ - 1 - i) + static_cast<size_t>(smallX_) * 3];
    std::memcpy(to, from, smallRowBytes);
  }
}

void CVideoMix::PutBigPicture(const uint8_t* frame, int lengthBytes, int widthPixels, int heightPixels) {
  if (!FrameFits(frame, lengthBytes, widthPixels, heightPixels)) return;
  OrvaLib::CAutoMutex guard(&lock_);
  ScaleInto(frame, widthPixels, heightPixels, big_, bigWidth_, bigHeight_);
  PasteSmall();
}

void CVideoMix::PutSmallPicture(const uint8_t* frame, int lengthBytes, int widthPixels, int heightPixels) {
  if (!FrameFits(frame, lengthBytes, widthPixels, heightPixels)) return;
  OrvaLib::CAutoMutex guard(&lock_);
  ScaleInto(frame, widthPixels, heightPixels, small_, smallWidth_, smallHeight_);
  // Pasted at once, so the inset moves on even when no new big picture arrives.
  PasteSmall();
}

// Leaves the inset out of this picture, but small_ is untouched, so the next PutBigPicture shows
// it again.
void CVideoMix::PutWholePicture(const uint8_t* frame, int lengthBytes, int widthPixels, int heightPixels) {
  if (!FrameFits(frame, lengthBytes, widthPixels, heightPixels)) return;
  OrvaLib::CAutoMutex guard(&lock_);
  ScaleInto(frame, widthPixels, heightPixels, big_, bigWidth_, bigHeight_);
}

// Takes no lock and returns the live buffer, so the caller must keep Put calls and SetLayout away
// while reading it. A change of the big size can invalidate the pointer; CopyPicture has neither
// limit.
const uint8_t* CVideoMix::GetPicture(int* lengthBytes) const {
  if (lengthBytes != nullptr) *lengthBytes = static_cast<int>(big_.size());
  return big_.data();
}

void CVideoMix::CopyPicture(std::vector<uint8_t>& picture) const {
  OrvaLib::CAutoMutex guard(&lock_);
  picture.assign(big_.begin(), big_.end());
}
