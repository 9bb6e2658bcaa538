#include "platform/audio/block_timeline.h"

#include <algorithm>
#include <cmath>

namespace halvero::audio {

namespace {
// A device clock off by more than this is a wrong measurement, not a clock.
constexpr double kMaxRateError = 0.01;
}  // namespace

void BlockTimeline::reset(std::int64_t blockUs, int blockSamples) {
  std::lock_guard lock(mutex_);
  known_ = false;
  nominalUs_ = static_cast<double>(blockUs);
  nominalSampleUs_ = sampleUs_ = nominalUs_ / std::max(blockSamples, 1);
  seen_ = 0;
  firstPointKnown_ = false;
}

void BlockTimeline::restart(std::int64_t index, double timeUs) {
  refIndex_ = index;
  refUs_ = timeUs;
  known_ = true;
  seen_ = 0;
  // The slope is measured again within the new stretch of the stream.
  firstPointKnown_ = false;
}

void BlockTimeline::observe(std::int64_t index, std::int64_t measuredUs) {
  std::lock_guard lock(mutex_);
  const auto measured = static_cast<double>(measuredUs);
  if (!known_) {
    restart(index, measured);
    return;
  }
  const double off = measured - predict(index);
  if (std::fabs(off) >= nominalUs_ / 2 && !(kind_ == Kind::lowerEnvelope && off > 0 && off < nominalUs_)) {
    // A late wake-up of less than a block cannot be told from a jump of the stream by one
    // measurement; the envelope waits for its window before it rises.
    restart(index, measured);
    return;
  }
  if (kind_ == Kind::meanLine) {
    refUs_ = predict(index) + off / kFollowDivisor;
    refIndex_ = index;
  } else if (off < 0) {
    refUs_ = measured;
    refIndex_ = index;
  }
  const double late = measured - predict(index);
  if (seen_ == 0 || late < windowLeast_) {
    windowLeast_ = late;
    windowLeastIndex_ = index;
    windowLeastUs_ = measured;
  }
  if (++seen_ == kWindowBlocks) closeWindow();
}

void BlockTimeline::closeWindow() {
  seen_ = 0;
  if (kind_ == Kind::lowerEnvelope && windowLeast_ > 0) {
    refUs_ = predict(windowLeastIndex_) + windowLeast_ / 2;
    refIndex_ = windowLeastIndex_;
  }
  if (!firstPointKnown_) {
    firstPointKnown_ = true;
    firstIndex_ = windowLeastIndex_;
    firstUs_ = windowLeastUs_;
    windowsSinceFirst_ = 0;
    return;
  }
  if (++windowsSinceFirst_ < kSlopeWindows || windowLeastIndex_ == firstIndex_) return;
  const double slope = (windowLeastUs_ - firstUs_) / static_cast<double>(windowLeastIndex_ - firstIndex_);
  if (std::fabs(slope - nominalSampleUs_) <= nominalSampleUs_ * kMaxRateError) {
    // Re-based on the newest point, so the new slope does not swing the line's far past.
    refUs_ = predict(windowLeastIndex_);
    refIndex_ = windowLeastIndex_;
    sampleUs_ = slope;
  }
}

std::optional<std::int64_t> BlockTimeline::at(std::int64_t index) const {
  std::lock_guard lock(mutex_);
  if (!known_) return std::nullopt;
  return static_cast<std::int64_t>(std::llround(predict(index)));
}

}  // namespace halvero::audio
