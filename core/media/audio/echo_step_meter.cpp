#include "core/media/audio/echo_step_meter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

namespace OrvaLib {

namespace {
constexpr int kFrame = kEchoFrameSamples;
// The heard sound's share that is the expected one's moved, or the error's that is the
// slope's, as a squared correlation: above it the sound is mostly a moved echo.
constexpr double kMovedShare = 0.5;
// The canceller holds the echo when its error is this far under it (20 dB).
constexpr double kHeldRatio = 100;
// Frames after a window that held the echo in which a step is still taken for one (and
// what a first measure left is measured): past that the filter is learning something
// else, and its error says nothing of where the echo it held went. An echo path that
// changed past the meter's reach can look like a move of a few samples for a frame; the
// moves it draws end there.
constexpr int kHeldFrames = 25;  // 0.5 s
// Smaller steps are left alone: the drift follower takes what a clock's drift moves, and
// a filter holding the echo 20 dB down or better needs no help.
constexpr double kSmallestStep = 0.2;
// An expected echo under this mean square (-50 dBFS) is too faint to say anything.
constexpr double kFaintest = 100;

// y'(n) = sum over j != 0 of (-1)^j / j y(n - j), Hann-windowed.
const std::array<double, 9>& SlopeWeights() {
  static const auto weights = [] {
    std::array<double, 9> w{};
    for (int j = 1; j < static_cast<int>(w.size()); ++j)
      w[static_cast<size_t>(j)] = ((j & 1) != 0 ? -1.0 : 1.0) / j *
                                  (0.5 + 0.5 * std::cos(std::numbers::pi * j / static_cast<double>(w.size())));
    return w;
  }();
  return weights;
}
}  // namespace

void EchoStepMeter::Sums::Add(const Sums& other) {
  for (size_t s = 0; s < heardExpected.size(); ++s) {
    heardExpected[s] += other.heardExpected[s];
    expectedMoved[s] += other.expectedMoved[s];
  }
  errorSlope += other.errorSlope;
  slopeSquared += other.slopeSquared;
  errorSquared += other.errorSquared;
  heardSquared += other.heardSquared;
  expectedSquared += other.expectedSquared;
}

void EchoStepMeter::Add(const int16_t* heard, const int16_t* left) {
  static_assert(kSlopeTaps + 1 == 9 && kSlopeTaps <= kMargin);
  constexpr int kKept = 2 * kMargin;
  std::memmove(heard_.data(), heard_.data() + kFrame, kKept * sizeof(float));
  std::memmove(expected_.data(), expected_.data() + kFrame, kKept * sizeof(float));
  for (int i = 0; i < kFrame; ++i) {
    heard_[static_cast<size_t>(kKept + i)] = heard[i];
    expected_[static_cast<size_t>(kKept + i)] = static_cast<float>(heard[i] - left[i]);
  }
  Sums& sums = frames_[static_cast<size_t>(next_)];
  next_ = (next_ + 1) % kEchoStepFrames;
  sums = Sums{};
  const auto& weights = SlopeWeights();
  for (int p = kMargin; p < kMargin + kFrame; ++p) {
    const double h = heard_[static_cast<size_t>(p)], y = expected_[static_cast<size_t>(p)];
    const double e = h - y;
    double slope = 0;
    for (int j = 1; j <= kSlopeTaps; ++j)
      slope += weights[static_cast<size_t>(j)] *
               (expected_[static_cast<size_t>(p - j)] - expected_[static_cast<size_t>(p + j)]);
    sums.errorSlope += e * slope;
    sums.slopeSquared += slope * slope;
    sums.errorSquared += e * e;
    sums.heardSquared += h * h;
    sums.expectedSquared += y * y;
    for (int s = -kScan; s <= kScan; ++s)
      sums.heardExpected[static_cast<size_t>(s + kScan)] += h * expected_[static_cast<size_t>(p - s)];
  }
  std::array<double, kSpan + 1> energyBefore{};  // of the expected sound, before each place
  for (size_t i = 0; i < static_cast<size_t>(kSpan); ++i)
    energyBefore[i + 1] = energyBefore[i] + double(expected_[i]) * expected_[i];
  for (int s = -kScan; s <= kScan; ++s)
    sums.expectedMoved[static_cast<size_t>(s + kScan)] =
        energyBefore[static_cast<size_t>(kMargin + kFrame - s)] - energyBefore[static_cast<size_t>(kMargin - s)];
  // The canceller's memory of the far sound still holds what was read before a move:
  // windows with frames from then measure a mixture, and are left out. Measured one
  // frame on, the echo of a 60 ms room, 3.6 frames deep in the filter, still sat where
  // it was, and the move back was made twice.
  sinceHeld_ = std::min(sinceHeld_ + 1, kHeldFrames + 1);
  if (skipFrames_ > 0) {
    --skipFrames_;
    return;
  }
  Sums window;
  for (const Sums& frame : frames_) window.Add(frame);
  double step = 0;
  if (!Measure(window, step)) return;
  step_ = step;
  moved_ = true;
  skipFrames_ = settleFrames_;
}

bool EchoStepMeter::Measure(const Sums& w, double& step) {
  if (w.expectedSquared < kFaintest * kEchoStepFrames * kFrame) return false;
  if (w.expectedSquared >= kHeldRatio * w.errorSquared) {
    sinceHeld_ = 0;
    return false;
  }
  if (sinceHeld_ > kHeldFrames) return false;
  // The move under which the heard sound is most like the expected one; the nearer of
  // two alike (a steady tone repeats every period).
  const auto at = [&w](int s) { return w.heardExpected[static_cast<size_t>(s + kScan)]; };
  int best = 0;
  for (int distance = 1; distance <= kScan; ++distance)
    for (const int s : {distance, -distance})
      if (at(s) > 1.05 * at(best)) best = s;
  // The heard sound's share that the expected one, moved by s, explains.
  const auto share = [&](int s) {
    const double c = std::max(at(s), 0.0), moved = w.expectedMoved[static_cast<size_t>(s + kScan)];
    return moved > 0 ? c * c / (w.heardSquared * moved) : 0.0;
  };
  // A peak past the reach is a larger move, or a lag that only looks like one; the
  // canceller learns it again.
  if (std::abs(best) > kEchoStepReach || share(best) < kMovedShare) return false;
  if (std::abs(best) <= 1) {
    // Within the slope's reach: its measure is the closer one.
    if (w.slopeSquared <= 0 || w.errorSlope * w.errorSlope < kMovedShare * w.errorSquared * w.slopeSquared)
      return false;
    step = -w.errorSlope / w.slopeSquared;
  } else {
    // A parabola through the peak and its neighbours places it between samples; what it
    // misses, the next window's slope measures.
    const double top = at(best), left = at(best - 1), right = at(best + 1);
    const double curve = left - 2 * top + right;
    step = best + (curve < 0 ? 0.5 * (left - right) / curve : 0);
  }
  return std::abs(step) >= kSmallestStep;
}

void EchoStepMeter::EchoAt(double samplesBehind) {
  const double reach = std::clamp(samplesBehind, 0.0, static_cast<double>(filterSamples_)) + kMargin;
  settleFrames_ = static_cast<int>(std::ceil(reach / kFrame)) + 1;
}

bool EchoStepMeter::Moved(double& samples) {
  if (!moved_) return false;
  moved_ = false;
  samples = step_;
  return true;
}

}  // namespace OrvaLib
