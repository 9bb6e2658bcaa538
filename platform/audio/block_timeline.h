#pragma once
// When each block of a device stream meets the air, as a straight line over the device's
// own sample count: a sound device runs on its own clock, so the block that starts at
// sample s is heard (or was captured) one device period after the one at s - block. The device's period is not quite the
// nominal one (a clock a tenth of a percent fast moves the line by two milliseconds a
// second), so the line's slope is measured too, from the least measurement of each
// window, which a late wake-up of the measuring thread does not move.
//
// Single measurements jitter with the scheduling of the thread that takes them. A mean
// line follows them by a sixteenth of each difference. Where a measurement can only come
// late (a capture block is read some time after it was captured, never before), a lower
// envelope drops to an earlier measurement at once and rises by half the least lateness
// of a window. Either jumps at once when the stream itself jumps (a device that lost or
// repeated blocks), which moves a measurement by half a block or more.
//
// Thread: observe on one thread, at on any thread; a short lock guards the line.

#include <cstdint>
#include <mutex>
#include <optional>

namespace halvero::audio {

class BlockTimeline {
 public:
  enum class Kind { meanLine, lowerEnvelope };
  explicit BlockTimeline(Kind kind = Kind::meanLine) : kind_(kind) {}

  // Forgets every measurement. Blocks of blockSamples last blockUs at the nominal rate.
  void reset(std::int64_t blockUs, int blockSamples);
  // A measured steady time (microseconds) of the sample at `index`, a block's first.
  void observe(std::int64_t index, std::int64_t measuredUs);
  // The time of the sample at `index`; nothing before the first measurement.
  std::optional<std::int64_t> at(std::int64_t index) const;

 private:
  double predict(std::int64_t index) const { return refUs_ + static_cast<double>(index - refIndex_) * sampleUs_; }
  void restart(std::int64_t index, double timeUs);
  void closeWindow();

  static constexpr double kFollowDivisor = 16;
  static constexpr int kWindowBlocks = 25;
  // Windows between the two points the slope is measured from, at least.
  static constexpr int kSlopeWindows = 2;

  const Kind kind_;
  mutable std::mutex mutex_;
  // All guarded by mutex_.
  bool known_ = false;
  double nominalUs_ = 20000;  // a block's, at the nominal rate
  double nominalSampleUs_ = 125;
  double sampleUs_ = 125;     // the measured rate
  std::int64_t refIndex_ = 0;
  double refUs_ = 0;
  int seen_ = 0;                  // measurements in the current window
  double windowLeast_ = 0;        // least (measured - line) in the current window
  std::int64_t windowLeastIndex_ = 0;
  double windowLeastUs_ = 0;
  bool firstPointKnown_ = false;  // the slope's first point: a window's least measurement
  std::int64_t firstIndex_ = 0;
  double firstUs_ = 0;
  int windowsSinceFirst_ = 0;
};

}  // namespace halvero::audio
