/*
 * Lists cameras by index and runs one live preview in a child window of the host's. StartPreview
 * sets up, in order, the X connection, the child window, the renderer and the camera stream;
 * StopPreview takes down in reverse whatever part of them exists, so it also serves the failure
 * paths. Frames flow on the streaming thread from source_ through DrawFrame to the renderer.
 */
#include "device/video_device.h"

#include <X11/Xlib.h>

#include <algorithm>

#include "device/device_text.h"
#include "platform/video/video_render_x11.h"
#include "platform/video/x11_error_trap.h"

namespace {

// Frames per second asked of the camera for the preview.
constexpr double kPreviewFramesPerSecond = 15.0;
constexpr int kNameBufferBytes = 512;

}  // namespace

// cameras_ is declared before source_, so it copies the shared pointer before the last initializer
// moves it away.
VideoDevice::VideoDevice(std::shared_ptr<halvero::video::V4l2System> cameras, std::string displayName)
    : cameras_(cameras), displayName_(std::move(displayName)), source_(std::move(cameras)) {}

VideoDevice::~VideoDevice() { StopPreview(); }

int VideoDevice::DeviceNums() const {
  const int count = static_cast<int>(cameras_.Cameras().size());
  return count == 0 ? -1 : count;
}

bool VideoDevice::DeviceName(int index, char* buffer, int bufferLength) const {
  if (!buffer || bufferLength < kNameBufferBytes) return false;
  const auto camera = cameras_.Camera(index);
  if (!camera) return false;
  // The minimum is 80 for each buffer that gets here, since those under 512 bytes were refused
  // above.
  CopyTextBounded(camera->name, buffer, std::min(bufferLength, kNameBytes));
  return true;
}

bool VideoDevice::StartPreview(NativeWindow owner, int index, int left, int top, int width, int height) {
  StopPreview();
  if (owner == 0 || width <= 0 || height <= 0 || width > halvero::video::FrameConverter::kMaxSidePixels ||
      height > halvero::video::FrameConverter::kMaxSidePixels) {
    return false;
  }
  const auto camera = cameras_.Camera(index);
  if (!camera) return false;
  XInitThreads();
  display_ = XOpenDisplay(displayName_.empty() ? nullptr : displayName_.c_str());
  if (!display_) return false;
  CX11ErrorTrap::Register(display_);
  XWindowAttributes ownerAttributes;
  if (XGetWindowAttributes(display_, static_cast<Window>(owner), &ownerAttributes) == 0) {
    StopPreview();
    return false;
  }
  const int screen = DefaultScreen(display_);
  child_ = XCreateSimpleWindow(display_, static_cast<Window>(owner), left, top, static_cast<unsigned>(width),
                               static_cast<unsigned>(height), 0, BlackPixel(display_, screen),
                               BlackPixel(display_, screen));
  XMapWindow(display_, child_);
  // X requests are queued, and a bad one is reported only later as an error event. The round trip
  // brings such errors in before the count is read.
  XSync(display_, False);
  if (CX11ErrorTrap::ErrorCount(display_) != 0) {
    StopPreview();
    return false;
  }
  renderer_ = std::make_unique<CVideoRenderX11>(CVideoRenderX11::Transfer::sharedMemoryWhenOffered,
                                                displayName_.empty() ? nullptr : displayName_.c_str());
  const BitmapInfoHeader format = MakeRgb24Header(width, height);
  // Set before source_.Open, since DrawFrame reads them on the streaming thread and may be called
  // as soon as the camera runs.
  width_ = width;
  height_ = height;
  // The camera's frames come converted and scaled to the rectangle, so the renderer draws
  // them one to one.
  if (renderer_->Init(child_, &format) != 1 ||
      !source_.Open(*camera, {width, height, kPreviewFramesPerSecond},
                    [this](std::uint8_t* frame, std::size_t) { DrawFrame(frame); })) {
    StopPreview();
    return false;
  }
  state_ = kRunning;
  return true;
}

void VideoDevice::DrawFrame(const std::uint8_t* frame) { renderer_->Draw(frame, 0, 0, width_, height_); }

void VideoDevice::StopPreview() {
  source_.Close();  // no frame is drawn after this
  if (renderer_) renderer_->Release();
  renderer_.reset();
  if (display_) {
    if (child_) XDestroyWindow(display_, child_);
    // Sends the destroy request and collects its errors, such as a child already gone with the
    // host's window, while the trap is still registered.
    XSync(display_, False);
    CX11ErrorTrap::Unregister(display_);
    XCloseDisplay(display_);
  }
  display_ = nullptr;
  child_ = 0;
  state_ = kStopped;
}
