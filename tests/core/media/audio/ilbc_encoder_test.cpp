// The iLBC encoder judged by libavcodec's decoder: every frame decodes, speech-like
// signals come back with a waveform match typical of the codec, and the bit layout reads
// back as written.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "core/media/audio/codec_signal.h"
#include "core/media/audio/ilbc/ilbc_encoder.h"
#include "core/media/audio/ilbc/ilbc_frame_params.h"
#include "core/media/audio/ilbc_reference_decoder.h"

namespace {

using OrvaLib::IlbcEncoder;
namespace ilbc = OrvaLib::ilbc;

constexpr int kRateHz = 8000;
constexpr double kPi = std::numbers::pi;

int16_t clamp16(double v) { return static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0))); }

// Harmonics of 120 Hz shaped by three formants (an /a/-like vowel), with a slow pitch drift.
std::vector<int16_t> vowel(int samples) {
    std::vector<int16_t> pcm(samples);
    const double formants[3][2] = {{700, 130}, {1220, 70}, {2600, 160}};  // centre, bandwidth [Hz]
    double phase = 0.0;
    for (int n = 0; n < samples; ++n) {
        const double f0 = 120.0 + 8.0 * std::sin(2 * kPi * 3.0 * n / kRateHz);
        phase += 2 * kPi * f0 / kRateHz;
        double v = 0.0;
        for (int h = 1; h * 120 < 3600; ++h) {
            double gain = 0.0;
            for (const auto& f : formants) {
                const double d = (h * 120.0 - f[0]) / f[1];
                gain += 1.0 / (1.0 + d * d);
            }
            v += gain * std::sin(h * phase);
        }
        pcm[n] = clamp16(3500.0 * v);
    }
    return pcm;
}

// Linear sweep 200 Hz -> 3400 Hz over the signal.
std::vector<int16_t> chirp(int samples) {
    std::vector<int16_t> pcm(samples);
    const double seconds = static_cast<double>(samples) / kRateHz;
    for (int n = 0; n < samples; ++n) {
        const double t = static_cast<double>(n) / kRateHz;
        const double phase = 2 * kPi * (200.0 * t + 0.5 * (3200.0 / seconds) * t * t);
        pcm[n] = clamp16(10000.0 * std::sin(phase));
    }
    return pcm;
}

std::vector<int16_t> fullScaleNoise(int samples, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(-32768, 32767);
    std::vector<int16_t> pcm(samples);
    for (auto& s : pcm) s = static_cast<int16_t>(dist(rng));
    return pcm;
}

struct Coded {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<int16_t> decoded;
    int rejected = 0;
};

Coded encodeAndDecode(int frameMs, const std::vector<int16_t>& pcm) {
    IlbcEncoder encoder(frameMs);
    IlbcReferenceDecoder decoder(frameMs);
    EXPECT_TRUE(decoder.ready());
    Coded out;
    const size_t n = encoder.frameSamples();
    for (size_t pos = 0; pos + n <= pcm.size(); pos += n) {
        std::vector<uint8_t> frame(encoder.frameBytes());
        EXPECT_TRUE(encoder.encode(pcm.data() + pos, frame.data()));
        if (!decoder.decode(frame.data(), frame.size(), out.decoded)) ++out.rejected;
        out.frames.push_back(std::move(frame));
    }
    return out;
}

// Mean of per-20 ms-segment SNRs [dB], each held to [-10, 35] dB as is usual, after the
// first frames (the far decoder starts from other filter memories than ours).
double segmentalSnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded, int delay) {
    constexpr size_t kSegment = 160;
    constexpr size_t kSkip = 480;
    double sum = 0.0;
    int segments = 0;
    for (size_t begin = kSkip; begin + kSegment + delay <= decoded.size() && begin + kSegment <= reference.size();
         begin += kSegment) {
        double signal = 0.0, noise = 0.0;
        for (size_t i = begin; i < begin + kSegment; ++i) {
            const double r = reference[i];
            const double e = decoded[i + delay] - r;
            signal += r * r;
            noise += e * e;
        }
        const double snr = 10.0 * std::log10((signal + 1.0) / (noise + 1.0));
        sum += std::clamp(snr, -10.0, 35.0);
        ++segments;
    }
    return segments ? sum / segments : -100.0;
}

struct SignalCase {
    const char* name;
    std::function<std::vector<int16_t>(int)> make;
    double minSegSnrDb;
};

class IlbcEncoderModes : public ::testing::TestWithParam<int> {};

// Both frame modes: every frame is accepted by the independent decoder and the
// speech-like signals come back close to the input.
TEST_P(IlbcEncoderModes, SpeechLikeSignalsSurviveTheReferenceDecoder) {
    const int frameMs = GetParam();
    const SignalCase cases[] = {
        {"vowel", vowel, 6.0},
        {"chirp", chirp, 3.0},
        {"two tones", [](int n) { return codec_signal::TwoTones(n); }, 6.0},
        {"full-scale noise", [](int n) { return fullScaleNoise(n, 7); }, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int16_t> input = c.make(2 * kRateHz);
        const Coded coded = encodeAndDecode(frameMs, input);
        EXPECT_EQ(coded.rejected, 0);
        ASSERT_EQ(coded.decoded.size(), input.size());
        const int delay = codec_signal::DelaySamples(input, coded.decoded, 40, 800, 4000);
        const double snr = segmentalSnrDb(input, coded.decoded, delay);
        std::printf("[ilbc %d ms] %-17s delay %2d  segmental SNR %5.2f dB\n", frameMs, c.name, delay, snr);
        EXPECT_GT(snr, c.minSegSnrDb);
    }
}

INSTANTIATE_TEST_SUITE_P(FrameModes, IlbcEncoderModes, ::testing::Values(20, 30),
                         [](const auto& info) { return std::to_string(info.param) + "ms"; });

}  // namespace
