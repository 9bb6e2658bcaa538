#pragma once
// Keeps a device thread from running ahead of real time when its device neither blocks nor
// paces (ALSA's "null" PCM would spin the thread). A device that does pace is never held
// back: a block whose wait took a fair part of a period came at the device's own pace,
// and the guard's line is re-based on it, so a device a little faster than the steady
// clock runs at its own rate however long it runs. Only blocks that come back to back
// are counted against the line, and only more than kAheadBlocks ahead of it wait.
//
// Thread: one thread (the device's).

#include <chrono>
#include <cstdint>
#include <optional>

namespace halvero::audio {

class RealTimeGuard {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::int64_t kAheadBlocks = 4;

  void reset(Clock::time_point now) {
    lineStart_ = now;
    lastDone_ = now;
    blocks_ = 0;
  }
  // One block of periodUs done at `now`; when to go on (nothing: at once).
  std::optional<Clock::time_point> blockDone(Clock::time_point now, std::int64_t periodUs) {
    const auto period = std::chrono::microseconds(periodUs);
    if (now - lastDone_ >= period / 2) {
      // Waited for the device: this block is on the device's clock.
      lineStart_ = now;
      blocks_ = 0;
    }
    ++blocks_;
    lastDone_ = now;
    const auto due = lineStart_ + (blocks_ - kAheadBlocks) * period;
    if (due <= now) return std::nullopt;
    lastDone_ = due;  // the wait is the guard's own, not the device's
    return due;
  }

 private:
  Clock::time_point lineStart_{};
  Clock::time_point lastDone_{};
  std::int64_t blocks_ = 0;
};

}  // namespace halvero::audio
