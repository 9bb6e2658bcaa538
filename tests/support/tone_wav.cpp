/*
 * Synthesises a sine into a 16-bit WAV file and measures one frequency's amplitude in samples with
 * a Goertzel filter, both on a fixed 8000 Hz clock.
 */
#include "support/tone_wav.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>

#include "tests/platform/audio/wav_bytes.h"

namespace halvero::test {

void writeToneWav(const std::string& path, double frequencyHz, double seconds, double amplitude) {
    const auto count = static_cast<std::size_t>(seconds * 8000);
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<std::int16_t>(
            std::lround(amplitude * std::sin(2 * std::numbers::pi * frequencyHz * static_cast<double>(i) / 8000)));
    }
    const std::vector<std::uint8_t> bytes = WavBytes().rate(8000).pcm(std::move(samples)).build();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

double toneAmplitude(const std::vector<std::int16_t>& pcm, double frequencyHz) {
    // Without this, the final division would be 0/0 and give NaN.
    if (pcm.empty()) return 0;
    const double w = 2 * std::numbers::pi * frequencyHz / 8000;
    const double coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (const std::int16_t sample : pcm) {
        const double s0 = sample + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // Squared magnitude at frequencyHz: a sine of amplitude A over N samples, whole cycles, gives
    // (A*N/2)^2, so 8000 over 8000 samples gives 32000000^2 and comes back as 8000.
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    // Rounding can leave power just below zero, which sqrt would turn into NaN.
    return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(pcm.size());
}

}  // namespace halvero::test
