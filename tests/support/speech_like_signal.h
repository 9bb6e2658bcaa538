// A synthetic talker for echo tests: syllables of harmonics on a gliding pitch, shaped by
// three formants that move from syllable to syllable, with rises, falls and pauses
// between them, as speech has (a steady tone is the one signal an adaptive filter learns
// too well to judge it by). Like telephone speech its energy lies in the formants, not
// in the fundamental: a talker made mostly of a 100 Hz fundamental would be judged by
// the canceller's DC notch and noise suppressor, which are there to take such hum out.
// The pattern repeats every periodSeconds, so two stretches of whole periods carry the
// same energy.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace halvero::test {

// The weight of a harmonic at frequencyHz under a formant.
inline double formantWeight(double frequencyHz, double centreHz, double widthHz) {
    const double d = (frequencyHz - centreHz) / widthHz;
    return 1.0 / (1.0 + d * d);
}

struct Talker {
    std::uint32_t seed = 1;
    double lowPitchHz = 100;   // the pitch glides between these
    double highPitchHz = 180;
    double amplitude = 6000;   // peak of a syllable
    double periodSeconds = 2;
};

// The two sides of an echo measurement: a far end whose voice sits higher than the near
// end's, so neither is mistaken for the other's echo.
inline constexpr Talker kFarEndTalker{.seed = 11, .lowPitchHz = 170, .highPitchHz = 280, .amplitude = 9000, .periodSeconds = 2};
inline constexpr Talker kNearEndTalker{.seed = 29, .lowPitchHz = 90, .highPitchHz = 150, .amplitude = 6000, .periodSeconds = 2};

// periodSeconds of the talker at 8000 Hz; play it over and over.
inline std::vector<std::int16_t> speechLikePeriod(const Talker& talker) {
    constexpr int kRate = 8000;
    const auto total = static_cast<std::size_t>(talker.periodSeconds * kRate);
    std::vector<std::int16_t> pcm(total, 0);
    std::uint32_t state = talker.seed;
    const auto next = [&state](double low, double high) {
        state = state * 1664525u + 1013904223u;
        return low + (high - low) * static_cast<double>(state >> 8) / static_cast<double>(1u << 24);
    };
    std::size_t at = static_cast<std::size_t>(next(0.02, 0.1) * kRate);
    double phase = 0;
    while (at < total) {
        const auto length = static_cast<std::size_t>(next(0.12, 0.3) * kRate);
        const double startHz = next(talker.lowPitchHz, talker.highPitchHz);
        const double endHz = next(talker.lowPitchHz, talker.highPitchHz);
        const double loudness = next(0.5, 1.0);
        const double f1 = next(300, 800), f2 = next(900, 2200), f3 = next(2300, 3000);
        for (std::size_t i = 0; i < length && at + i < total; ++i) {
            const double t = static_cast<double>(i) / static_cast<double>(length);
            const double pitch = startHz + (endHz - startHz) * t;
            phase += 2 * std::numbers::pi * pitch / kRate;
            // Rises and falls over the syllable.
            const double envelope = std::sin(std::numbers::pi * t);
            double value = 0;
            for (int harmonic = 1; harmonic * pitch < 3600; ++harmonic) {
                const double f = harmonic * pitch;
                const double weight =
                    formantWeight(f, f1, 120) + 0.6 * formantWeight(f, f2, 180) + 0.3 * formantWeight(f, f3, 250);
                value += weight * std::sin(harmonic * phase);
            }
            pcm[at + i] = static_cast<std::int16_t>(std::lround(talker.amplitude * loudness * envelope * value / 2.5));
        }
        at += length + static_cast<std::size_t>(next(0.05, 0.2) * kRate);
    }
    return pcm;
}

// seconds of the talker: its period over and over.
inline std::vector<std::int16_t> speechLike(const Talker& talker, double seconds) {
    const std::vector<std::int16_t> period = speechLikePeriod(talker);
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(seconds * 8000));
    for (std::size_t i = 0; i < pcm.size() && !period.empty(); ++i) pcm[i] = period[i % period.size()];
    return pcm;
}

}  // namespace halvero::test
