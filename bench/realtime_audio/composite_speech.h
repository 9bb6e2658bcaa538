// A speech-like test signal at 8000 Hz: voiced syllables (a harmonic series on a gliding
// pitch, its harmonics falling off as a voice's do, up to the telephone band's top) with
// pauses between words, repeating every 2 s so the level over any few seconds is the
// same. Unlike a steady tone it keeps the echo canceller's double-talk and adaptation
// honest.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace halvero::bench {

// seconds of signal; pitchHz: the voice's mean pitch; peak: the loudest sample's size.
inline std::vector<std::int16_t> compositeSpeech(double seconds, double pitchHz, double peak) {
    constexpr double kRate = 8000;
    // Syllables of the 2 s pattern: start and length in seconds, a pitch glide in Hz.
    struct Syllable {
        double start, length, glideHz;
    };
    static constexpr Syllable kSyllables[] = {{0.00, 0.22, 20}, {0.26, 0.18, -15}, {0.48, 0.30, 30},
                                              {1.00, 0.25, -25}, {1.30, 0.16, 10},  {1.50, 0.28, -30}};
    std::vector<std::int16_t> out(static_cast<std::size_t>(seconds * kRate));
    std::vector<double> phase(40, 0.0);
    double loudest = 0;
    std::vector<double> raw(out.size());
    for (std::size_t n = 0; n < out.size(); ++n) {
        const double t = std::fmod(double(n) / kRate, 2.0);
        double envelope = 0, pitch = pitchHz;
        for (const Syllable& s : kSyllables)
            if (t >= s.start && t < s.start + s.length) {
                const double x = (t - s.start) / s.length;
                envelope = std::sin(M_PI * x);
                pitch = pitchHz + s.glideHz * (x - 0.5);
            }
        double v = 0;
        for (int k = 1; k < int(phase.size()) && k * pitch < 3400; ++k) {
            phase[k] += 2 * M_PI * k * pitch / kRate;
            v += std::sin(phase[k]) / k;
        }
        raw[n] = envelope * v;
        loudest = std::max(loudest, std::abs(raw[n]));
    }
    for (std::size_t n = 0; n < out.size(); ++n)
        out[n] = static_cast<std::int16_t>(loudest > 0 ? raw[n] / loudest * peak : 0);
    return out;
}

}  // namespace halvero::bench
