#pragma once
// The virtual test camera: plain grey frames whose level goes up by one each frame
// (0, 1, ... 255, 0, ...), paced by an injectable clock, for tests and for hosts
// without a camera (device id 5000).
//
// Thread: Open and Close are called by the owner; frames are delivered on the
// camera's own thread. Close returns after the last frame callback has returned.

#include <atomic>
#include <cstdint>

#include "core/media/common/monotonic_clock.h"
#include "core/media/common/thread.h"
#include "platform/video/bitmap_info_header.h"
#include "platform/video/video_capture_source.h"

class CVirtualVideoCapture : public IVideoCapture, public OrvaLib::CThread {
public:
  // After a stall, at most this much time is caught up at once [ms].
  static constexpr int64_t kCatchUpLimitMs = 300;
  // The frame rate is kept within these bounds (a period of 1 ms to 1 s).
  static constexpr double kMinFramesPerSecond = 1.0;
  static constexpr double kMaxFramesPerSecond = 1000.0;

  explicit CVirtualVideoCapture(const OrvaLib::IMonotonicClock& clock = OrvaLib::SteadyMonotonicClock());
  ~CVirtualVideoCapture() override;

  int Open(const char* deviceName, int sizePixels, int bitCount, double framesPerSecond) override;
  void Close() override;
  void SetFrameCallback(void* owner, VideoCaptureFrameCallback callback) override;

  // The frame period the rate gives, after clamping [ms].
  static int PeriodMs(double framesPerSecond);

protected:
  unsigned Run() override;

private:
  const OrvaLib::IMonotonicClock& clock_;
  void* owner_ = nullptr;                          // set before Open
  VideoCaptureFrameCallback callback_ = nullptr;   // set before Open
  uint16_t widthPixels_ = 0;
  uint16_t heightPixels_ = 0;
  int bitCount_ = 24;
  double framesPerSecond_ = 15.0;
  std::atomic<bool> stop_{false};
};
