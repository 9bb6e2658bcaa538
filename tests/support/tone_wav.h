// Tones for tests that carry sound through a call: a tone file a peer plays, and the
// strength of a tone in what a peer received.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halvero::test {

// 16-bit mono PCM WAV at 8000 Hz of a sine tone.
void writeToneWav(const std::string& path, double frequencyHz, double seconds, double amplitude = 8000.0);
// Amplitude of the component at frequencyHz in the samples (8000 Hz).
double toneAmplitude(const std::vector<std::int16_t>& pcm, double frequencyHz);

}  // namespace halvero::test
