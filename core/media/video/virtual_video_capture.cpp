/*
 * Delivers frames of one grey level from its own thread to a registered callback, at the requested
 * rate. Open restarts the thread with new settings and Close ends it through stop_, while Run
 * keeps time by moving a reference on by one period per frame.
 */
#include "core/media/video/virtual_video_capture.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

CVirtualVideoCapture::CVirtualVideoCapture(const OrvaLib::IMonotonicClock& clock)
    : OrvaLib::CThread("VirtualCamera"), clock_(clock) {}

CVirtualVideoCapture::~CVirtualVideoCapture() { Close(); }

int CVirtualVideoCapture::PeriodMs(double framesPerSecond) {
  double rate = framesPerSecond;
  if (!(rate >= kMinFramesPerSecond)) rate = kMinFramesPerSecond;  // also NaN
  if (rate > kMaxFramesPerSecond) rate = kMaxFramesPerSecond;
  // The cast drops the fraction, so 15 frames per second gives 66 ms; the upper bound keeps the
  // period at 1 ms or more, which Run needs to advance.
  return static_cast<int>(1000.0 / rate);
}

int CVirtualVideoCapture::Open(const char* /*deviceName*/, int sizePixels, int bitCount,
                               double framesPerSecond) {
  Close();
  widthPixels_ = static_cast<uint16_t>(VideoCaptureWidth(sizePixels));
  heightPixels_ = static_cast<uint16_t>(VideoCaptureHeight(sizePixels));
  bitCount_ = bitCount;
  framesPerSecond_ = framesPerSecond;
  stop_ = false;
  return Start();
}

void CVirtualVideoCapture::Close() {
  stop_ = true;
  Stop();
}

void CVirtualVideoCapture::SetFrameCallback(void* owner, VideoCaptureFrameCallback callback) {
  owner_ = owner;
  callback_ = callback;
}

unsigned CVirtualVideoCapture::Run() {
  const int64_t periodMs = PeriodMs(framesPerSecond_);
  const int lengthBytes = static_cast<int>(Rgb24FrameBytes(widthPixels_, heightPixels_));
  std::vector<uint8_t> frame(static_cast<size_t>(lengthBytes));
  uint8_t level = 0;
  int64_t reference = static_cast<int64_t>(clock_.NowMs());
  while (!stop_) {
    int64_t now = static_cast<int64_t>(clock_.NowMs());
    while (!stop_ && now - reference >= periodMs) {
      // With a 66 ms period and a 1000 ms stall, the lag is cut to 301 ms and four frames follow
      // at once, leaving 37 ms.
      if (now - reference > kCatchUpLimitMs) reference = now - (kCatchUpLimitMs + 1);
      if (callback_ != nullptr) {
        std::memset(frame.data(), level, frame.size());
        callback_(owner_, frame.data(), lengthBytes);
        ++level;
      }
      reference += periodMs;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}
