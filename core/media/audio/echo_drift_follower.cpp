#include "core/media/audio/echo_drift_follower.h"

#include <algorithm>
#include <cmath>

namespace OrvaLib {

namespace {
// Off the line by more than a drift moves the echo in a second, and more than the steps
// of a filter tracking one: a reading of another echo path.
constexpr double kOffLineSamples = 6;
// Two sound cards are seldom more than a few hundred ppm apart; a slope past this is a
// misreading, not a drift.
constexpr double kMaxRate = 500e-6;
}  // namespace

// Theil-Sen: the slope is the median of the slopes between every two readings, and the
// line goes through the median of the readings' offsets from it. A filter that has just
// started learning puts its first peaks a sample or two off, and a least-squares line
// through them took seconds to forget them.
bool EchoDriftFollower::Fit(int64_t at, double& place, double& slope) const {
  if (count_ < 3) return false;
  std::array<double, kEchoDriftReadings * (kEchoDriftReadings - 1) / 2> slopes{};
  std::array<const Reading*, kEchoDriftReadings> line{};
  for (int i = 0; i < count_; ++i)
    line[static_cast<size_t>(i)] = &readings_[static_cast<size_t>((next_ - 1 - i + kEchoDriftReadings) % kEchoDriftReadings)];
  size_t pairs = 0;
  for (int i = 0; i < count_; ++i)
    for (int j = i + 1; j < count_; ++j) {
      const Reading& a = *line[static_cast<size_t>(i)];
      const Reading& b = *line[static_cast<size_t>(j)];
      slopes[pairs++] = (a.unfollowed - b.unfollowed) / static_cast<double>(a.at - b.at);
    }
  const auto middle = slopes.begin() + static_cast<std::ptrdiff_t>(pairs / 2);
  std::nth_element(slopes.begin(), middle, slopes.begin() + static_cast<std::ptrdiff_t>(pairs));
  slope = *middle;
  std::array<double, kEchoDriftReadings> offsets{};
  for (int i = 0; i < count_; ++i) {
    const Reading& r = *line[static_cast<size_t>(i)];
    offsets[static_cast<size_t>(i)] = r.unfollowed - slope * static_cast<double>(r.at - at);
  }
  const auto centre = offsets.begin() + count_ / 2;
  std::nth_element(offsets.begin(), centre, offsets.begin() + count_);
  place = *centre;
  return true;
}

void EchoDriftFollower::Shift(double by) {
  for (Reading& reading : readings_) reading.unfollowed += by;
}

void EchoDriftFollower::Observe(bool found, double samplesBehind, double skew) {
  const int64_t at = now_++;
  if (!found) return;
  const double unfollowed = samplesBehind + skew;
  double place = 0, slope = 0;
  if (count_ > 0) {
    const Reading& last = readings_[static_cast<size_t>((next_ - 1 + kEchoDriftReadings) % kEchoDriftReadings)];
    if (!Fit(at, place, slope)) place = last.unfollowed;
    if (std::abs(unfollowed - place) > kOffLineSamples) {
      if (++offLine_ < 2) return;
      count_ = 0;  // a new echo path: its line starts here
    }
  }
  offLine_ = 0;
  readings_[static_cast<size_t>(next_)] = Reading{at, unfollowed};
  next_ = (next_ + 1) % kEchoDriftReadings;
  count_ = std::min(count_ + 1, kEchoDriftReadings);
  if (!Fit(at, place, slope)) return;
  rate_ = std::clamp(slope / static_cast<double>(kEchoDriftReadSamples), -kMaxRate, kMaxRate);
  following_ = true;
}

}  // namespace OrvaLib
