#pragma once
// Tells, within a frame or two, that an echo the canceller held has moved by a fraction
// of a sample or a few samples. A loopback or a sound server that steps its latency by a
// few of its own samples (0.8 of ours was seen in a fixed-rate PulseAudio loopback) moves
// the echo between or past the filter's taps: the canceller's error rises to within 8-10
// dB of the echo, and the filter takes one to two seconds to learn the new place,
// seconds in which the far end hears itself. Read the far sound that much later instead,
// and the filter it has learnt is right again.
//
// Over each window of kEchoStepFrames frames (one ends at every frame) the meter looks
// for what the microphone heard in what the canceller expected to hear, moved by up to
// kEchoStepReach samples either way (a cross-correlation). Where the heard sound is
// mostly the expected one moved (a talker at the near end, or noise, is not), and the
// canceller had held the echo 20 dB down just before, the move is the step. Within a
// sample the slope of the expected sound measures it closer: an echo y delayed by d more
// is y(n - d), nearly y(n) - d y'(n), so the canceller's error is -d times the slope. A
// step it measures short is finished by the next window. A larger step is learnt again
// by the canceller: past a few samples, speech that repeats every pitch period made a
// lag of 13 samples look like a move of the echo where none was.
//
// Thread: one caller at a time (the canceller's).

#include <array>
#include <cstdint>

#include "core/media/audio/audio_echo_cancel.h"

namespace OrvaLib {

// Frames a step is measured over (20 ms): a longer window that takes in frames from
// before the step measures a mixture, and found a 13-sample step 40 ms later.
inline constexpr int kEchoStepFrames = 1;
// How far a step is looked for, either way [samples].
inline constexpr int kEchoStepReach = 4;

class EchoStepMeter {
public:
  // filterSamples: how far back the canceller's filter reaches. A move shows in all the
  // canceller expects only once the far sound it remembers, as far back as the echo sits,
  // was read after the move; until told where the echo sits, the whole filter counts.
  explicit EchoStepMeter(int filterSamples) : filterSamples_(filterSamples) { EchoAt(filterSamples); }
  // One frame: what the microphone heard and what was left of it after the canceller
  // (before any suppression). kEchoFrameSamples samples each.
  void Add(const int16_t* heard, const int16_t* left);
  // True when the window just ended saw the echo move: `samples` is by how much (positive:
  // the echo comes later). Asked once per frame.
  bool Moved(double& samples);
  // Where the echo sits in the canceller's filter [samples behind the far sound].
  void EchoAt(double samplesBehind);
  // The filter starts learning afresh: what it held is gone.
  void Reset() { *this = EchoStepMeter(filterSamples_); }

private:
  // Taps each side of the slope's filter: the derivative of the band-limited sound.
  static constexpr int kSlopeTaps = 8;
  // Moves the correlation is taken at: one past the reach, so that a peak at the reach
  // has a neighbour each side to be placed between, and one past it tells a larger move.
  static constexpr int kScan = kEchoStepReach + 1;
  static constexpr int kMargin = kScan > kSlopeTaps ? kScan : kSlopeTaps;
  static constexpr int kSpan = kEchoFrameSamples + 2 * kMargin;
  // What the microphone heard and the echo the canceller expected, kMargin samples
  // behind the newest, so that a sample looked at has kMargin samples after it.
  std::array<float, kSpan> heard_{};
  std::array<float, kSpan> expected_{};
  // One frame's sums; a window adds up the last kEchoStepFrames of them.
  struct Sums {
    std::array<double, 2 * kScan + 1> heardExpected{};  // by move, -kScan first
    std::array<double, 2 * kScan + 1> expectedMoved{};  // the expected sound's energy, moved
    double errorSlope = 0, slopeSquared = 0, errorSquared = 0, heardSquared = 0, expectedSquared = 0;
    void Add(const Sums& other);
  };
  std::array<Sums, kEchoStepFrames> frames_{};  // a ring
  int next_ = 0;
  int filterSamples_;
  int settleFrames_ = 0;              // frames after a move before what is expected shows it
  int skipFrames_ = kEchoStepFrames;  // frames until a window holds no mixture
  int sinceHeld_ = 1 << 20;  // frames since a window held the echo 20 dB down
  bool moved_ = false;
  double step_ = 0;

  // The step the window's sums show, if any.
  bool Measure(const Sums& window, double& step);
};

}  // namespace OrvaLib
