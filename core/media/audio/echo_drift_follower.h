#pragma once
// Follows an echo that drifts through the canceller's filter. A microphone and a speaker
// on two clocks, or a loopback that resamples to hold its latency, move the echo by a
// fraction of a sample per second; the canceller, which models the echo as a fixed
// filter, keeps re-learning it and holds it only 15-25 dB down at 140 ppm, and not at all
// at 300. The follower reads where the echo sits in the filter every half second and
// works out the rate by which the far sound is to be read, slower or faster, so that the
// echo stays where the filter learnt it.
//
// Where the echo sits plus how far the far sound is read behind its place is where the
// echo would sit without the following: a straight line whose slope is the drift,
// whatever rate was followed meanwhile. The rate is that slope, fitted over the last
// kEchoDriftReadings readings: a filter tracking a drift moves its peak in steps of a few
// samples, which one reading to the next would take for a rate many times too large.
//
// The echo stage tells the follower when it moves where the far sound is read from (a
// stream placed again): the readings start a new line there. Taken as drift, a settling's
// 4-sample move became a rate of -500 ppm that drove the echo out of the filter for the
// rest of the call. Two readings in a row off the line by more than a drift can move it
// are a new echo path: a new line starts from them, the rate kept until it has its own.
//
// Thread: one caller at a time (the echo stage, under its lock).

#include <array>
#include <cstdint>

namespace OrvaLib {

// Captured samples between two readings of the filter (0.5 s at the engine's rate).
inline constexpr int64_t kEchoDriftReadSamples = 4000;
// Readings the rate is fitted over (8 s).
inline constexpr int kEchoDriftReadings = 8;

class EchoDriftFollower {
public:
  // A reading, every kEchoDriftReadSamples captured samples: where the echo sits in
  // samples behind the far sound (found false when the filter could not say; see
  // IAudioEchoCancel::EchoPeak), and how far the far sound is read behind its place.
  void Observe(bool found, double samplesBehind, double skew);
  // The far sound is read from another place: the echo moved under the filter by that.
  void Moved() { count_ = 0; }
  // The streams were placed anew and the far sound goes on being read from where it was:
  // the echo stays where it sits, and without the following it would sit `by` samples
  // further back. The line goes on, moved by that.
  void Shift(double by);
  // How far the far sound is to be read behind its place per captured sample: the drift
  // (positive: the echo comes later and later).
  double Rate() const { return rate_; }
  // True once a drift has been measured: the rate stands for the echo path.
  bool Following() const { return following_; }
  void Reset() { *this = EchoDriftFollower{}; }

private:
  struct Reading {
    int64_t at = 0;        // in readings
    double unfollowed = 0; // where the echo would sit [samples]
  };
  // Where the line fitted through the readings puts the echo at reading `at`, and its
  // slope [samples per reading]; false with fewer than three readings.
  bool Fit(int64_t at, double& place, double& slope) const;

  std::array<Reading, kEchoDriftReadings> readings_{};  // a ring; count_ of them are the line's
  int count_ = 0;
  int next_ = 0;
  int64_t now_ = 0;        // readings so far
  int offLine_ = 0;        // readings in a row off the line
  double rate_ = 0;
  bool following_ = false;
};

}  // namespace OrvaLib
