#pragma once
// When each block of a device stream meets the air, as a straight line over the block
// counter: a sound device runs on its own steady clock, so block k is heard (or was
// captured) one period after block k-1. Single measurements jitter with the scheduling of
// the thread that takes them; the line follows them slowly and jumps only when the
// stream itself jumps (blocks dropped or inserted, a device restarted), which moves a
// measurement by half a block or more.
//
// Where a measurement can only come late (a capture block is read some time after it was
// captured, never before), the line is instead the lower envelope of the measurements:
// it drops to an earlier one at once and rises by half the least lateness of a window,
// so a thread that wakes late does not move it.
//
// Thread: observe on one thread, at on any thread.

#include <atomic>
#include <cstdint>
#include <algorithm>
#include <optional>

namespace halvero::audio {

class BlockTimeline {
 public:
  enum class Kind { meanLine, lowerEnvelope };
  explicit BlockTimeline(Kind kind = Kind::meanLine) : kind_(kind) {}
  // Forgets every measurement; only while neither thread uses the line.
  void reset(std::int64_t periodUs) {
    periodUs_ = periodUs;
    known_ = false;
    seen_ = 0;
  }
  // A measured steady time (microseconds) of block `index`'s first sample.
  void observe(std::int64_t index, std::int64_t measuredUs) {
    if (kind_ == Kind::lowerEnvelope) {
      observeLowest(measuredUs - index * periodUs_);
      return;
    }
    const std::int64_t predicted = anchorUs_.load() + index * periodUs_;
    const std::int64_t off = measuredUs - predicted;
    if (!known_.load() || off >= periodUs_ / 2 || off <= -periodUs_ / 2) {
      anchorUs_ = measuredUs - index * periodUs_;
      known_ = true;
      return;
    }
    anchorUs_ += off / kFollowDivisor;
  }
  // The time of block `index`; nothing before the first measurement.
  std::optional<std::int64_t> at(std::int64_t index) const {
    if (!known_.load()) return std::nullopt;
    return anchorUs_.load() + index * periodUs_;
  }

 private:
  void observeLowest(std::int64_t anchorUs) {
    const std::int64_t current = anchorUs_.load();
    if (!known_.load() || anchorUs < current) {
      anchorUs_ = anchorUs;
    } else {
      // A device clock a little slow moves every block a little later; a late wake-up
      // moves one block by much. Creeping up by a fraction of the smallest recent lateness
      // follows the first and ignores the second.
      windowLowest_ = seen_ == 0 ? anchorUs - current : std::min(windowLowest_, anchorUs - current);
      if (++seen_ == kEnvelopeWindow) {
        anchorUs_ = current + windowLowest_ / 2;
        seen_ = 0;
      }
    }
    known_ = true;
  }

  // A jitter of a few milliseconds moves the line by a sixteenth of it.
  static constexpr std::int64_t kFollowDivisor = 16;
  static constexpr std::int64_t kEnvelopeWindow = 25;  // blocks: half a second at 20 ms
  const Kind kind_;
  // The observing thread's (lower envelope).
  std::int64_t seen_ = 0;
  std::int64_t windowLowest_ = 0;  // the least lateness over the window so far
  std::int64_t periodUs_ = 20000;
  std::atomic<std::int64_t> anchorUs_{0};  // the time of block 0
  std::atomic<bool> known_{false};
};

}  // namespace halvero::audio
