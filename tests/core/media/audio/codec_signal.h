#pragma once
// Test signals and measurements for the codec tests: a two-tone input, tone levels by
// the Goertzel filter, SNR, the delay of a decoded signal against its input, and an
// owning pointer for factory-made codecs.

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "core/media/audio/audio_codec.h"

namespace codec_signal {

inline constexpr double kToneAHz = 500.0;
inline constexpr double kToneBHz = 1400.0;
inline constexpr double kToneAmplitude = 6000.0;

inline std::vector<int16_t> TwoTones(int samples, int rateHz = 8000) {
  std::vector<int16_t> pcm(samples);
  for (int i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / rateHz;
    pcm[i] = static_cast<int16_t>(std::lround(kToneAmplitude * (std::sin(2 * std::numbers::pi * kToneAHz * t) +
                                                                std::sin(2 * std::numbers::pi * kToneBHz * t))));
  }
  return pcm;
}

// Amplitude of the component at frequencyHz in pcm[begin, begin + count).
inline double ToneAmplitude(const std::vector<int16_t>& pcm, size_t begin, size_t count, double frequencyHz,
                            int rateHz = 8000) {
  const double w = 2 * std::numbers::pi * frequencyHz / rateHz;
  const double coeff = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (size_t i = begin; i < begin + count && i < pcm.size(); ++i) {
    const double s0 = pcm[i] + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(count);
}

inline double SnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded, size_t begin, size_t count) {
  double signal = 0, noise = 0;
  for (size_t i = begin; i < begin + count; ++i) {
    signal += double(reference[i]) * reference[i];
    const double e = double(decoded[i]) - reference[i];
    noise += e * e;
  }
  return 10 * std::log10(signal / std::max(noise, 1e-9));
}

// The delay (in samples, up to maxDelay) at which decoded best matches reference.
inline int DelaySamples(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded, int maxDelay,
                        size_t begin, size_t count) {
  int best = 0;
  double bestScore = -1e300;
  for (int d = 0; d <= maxDelay; ++d) {
    double score = 0;
    for (size_t i = begin; i < begin + count && i + d < decoded.size(); ++i) score += double(reference[i]) * decoded[i + d];
    if (score > bestScore) {
      bestScore = score;
      best = d;
    }
  }
  return best;
}

struct CodecDeleter {
  void operator()(OrvaLib::IAudioCodec* codec) const { OrvaLib::DestroyAudioCodec(codec); }
};
// A codec made by OrvaLib::CreateAudioCodec, destroyed through DestroyAudioCodec.
using CodecPtr = std::unique_ptr<OrvaLib::IAudioCodec, CodecDeleter>;

} // namespace codec_signal
