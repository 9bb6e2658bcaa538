#pragma once
// A steady tone cut into 20 ms packets, and a listener that measures what a playout
// path makes of it block by block: silent blocks, the largest sample-to-sample jump (a
// click), and the phase of each block fitted to the tone at its place in the played
// sample count (a block dropped or repeated moves it by 72 degrees at 440 Hz).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace tone_listener {

inline constexpr int kRateHz = 8000;
inline constexpr int kPacketSamples = 160;
inline constexpr double kToneHz = 440.0;
inline constexpr double kAmplitude = 10000.0;
inline constexpr double kOmega = 2.0 * std::numbers::pi * kToneHz / kRateHz;

// Packet `index` of the tone: samples [160 index, 160 index + 160).
inline std::vector<int16_t> TonePacket(int64_t index) {
  std::vector<int16_t> pcm(kPacketSamples);
  for (int i = 0; i < kPacketSamples; ++i) {
    pcm[i] = static_cast<int16_t>(std::lround(kAmplitude * std::sin(kOmega * (index * kPacketSamples + i))));
  }
  return pcm;
}

// The largest step between two samples of the tone itself.
inline double ToneMaxStep() { return 2.0 * kAmplitude * std::sin(kOmega / 2.0) + 1.0; }

class Listener {
public:
  // A block the path handed out; nullptr for one it did not (played as silence).
  void Hear(const int16_t* block, int samples) {
    if (block == nullptr) {
      ++silentBlocks;
      if (haveLast_) maxJump = std::max(maxJump, std::abs(last_)); // the sound cut to silence
      last_ = 0;
      havePhase_ = false;
      position_ += samples;
      return;
    }
    if (haveLast_) maxJump = std::max(maxJump, std::abs(block[0] - last_));
    for (int i = 1; i < samples; ++i) maxJump = std::max(maxJump, std::abs(block[i] - block[i - 1]));
    last_ = block[samples - 1];
    haveLast_ = true;

    // Least-squares fit of p sin + q cos at the block's place: exact for a pure tone.
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (int i = 0; i < samples; ++i) {
      const double s = std::sin(kOmega * (position_ + i)), c = std::cos(kOmega * (position_ + i));
      ss += s * s;
      cc += c * c;
      sc += s * c;
      ys += block[i] * s;
      yc += block[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double p = (ys * cc - yc * sc) / det, q = (yc * ss - ys * sc) / det;
    const double level = std::hypot(p, q);
    minLevel = std::min(minLevel, level);
    if (level < kAmplitude / 2) ++quietBlocks;
    const double phase = std::atan2(q, p) * 180.0 / std::numbers::pi;
    if (havePhase_) {
      double step = std::fabs(phase - lastPhase_);
      step = std::min(step, 360.0 - step);
      maxPhaseStep = std::max(maxPhaseStep, step);
    }
    lastPhase_ = phase;
    havePhase_ = true;
    position_ += samples;
  }

  int silentBlocks = 0;
  int quietBlocks = 0; // below half the tone's level
  int maxJump = 0;
  double maxPhaseStep = 0.0; // degrees, between consecutive blocks
  double minLevel = 1e9;

private:
  int64_t position_ = 0;
  bool haveLast_ = false;
  int last_ = 0;
  bool havePhase_ = false;
  double lastPhase_ = 0.0;
};

} // namespace tone_listener
