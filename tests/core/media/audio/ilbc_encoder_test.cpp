// The iLBC encoder judged by libavcodec's decoder: every frame decodes, speech-like
// signals come back with a waveform match typical of the codec, and the bit layout reads
// back as written.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <utility>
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
    // Each formant adds 1 / (1 + d²) to a harmonic's gain, d being the distance from its centre in
    // bandwidths: 1 at the centre, one half a bandwidth away. The gain is taken at multiples of
    // the nominal 120 Hz, so the spectral envelope stays put while the pitch drifts.
    const double formants[3][2] = {{700, 130}, {1220, 70}, {2600, 160}};  // centre, bandwidth [Hz]
    double phase = 0.0;
    for (int n = 0; n < samples; ++n) {
        const double f0 = 120.0 + 8.0 * std::sin(2 * kPi * 3.0 * n / kRateHz);
        // The phase is summed step by step because f0 changes with n; computing it as f0 * n would
        // make it jump. All harmonics are multiples of this one phase and so stay locked together.
        phase += 2 * kPi * f0 / kRateHz;
        double v = 0.0;
        // Harmonics 1 to 29 are used. At the top of the drift (128 Hz) the 29th reaches 3712 Hz,
        // still below the 4000 Hz half rate, so nothing aliases.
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
        // This is the integral of the frequency 200 + 3200 * t / seconds, hence the factor 0.5.
        // For a 2.4 s signal the sweep passes 1800 Hz at 1.2 s.
        const double phase = 2 * kPi * (200.0 * t + 0.5 * (3200.0 / seconds) * t * t);
        pcm[n] = clamp16(10000.0 * std::sin(phase));
    }
    return pcm;
}

std::vector<int16_t> fullScaleNoise(int samples, uint32_t seed) {
    // The fixed seed makes each run feed the encoder the same noise, so a threshold that holds
    // once keeps holding with the same standard library.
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

// Codes a whole signal through one encoder and one decoder, so the state both carry from frame to
// frame is exercised too. frameMs must be a supported mode: for others frameSamples() is 0 and the
// loop would not advance. Samples after the last whole frame are not coded.
Coded encodeAndDecode(int frameMs, const std::vector<int16_t>& pcm) {
    IlbcEncoder encoder(frameMs);
    IlbcReferenceDecoder decoder(frameMs);
    EXPECT_TRUE(decoder.ready());
    Coded out;
    const size_t n = encoder.frameSamples();
    for (size_t pos = 0; pos + n <= pcm.size(); pos += n) {
        std::vector<uint8_t> frame(encoder.frameBytes());
        EXPECT_TRUE(encoder.encode(pcm.data() + pos, frame.data()));
        // A refused frame is counted instead of ending the run, so a test can report how many were
        // refused. The decode has to come before the move below, which empties the frame.
        if (!decoder.decode(frame.data(), frame.size(), out.decoded)) ++out.rejected;
        out.frames.push_back(std::move(frame));
    }
    return out;
}

// Signals start after a short silence so that every case measures the coding, not the
// stream start (the first frame is sent as silence; a test of its own covers that).
constexpr int kLeadInSamples = 480;
// 19200 samples are 120 frames of 160 or 80 frames of 240, so the decoded length can be compared
// with the input length exactly. The lead-in of 480 is whole frames in both modes as well (3 or
// 2).
constexpr int kSignalSamples = 19200;  // 2.4 s: whole frames in both modes

std::vector<int16_t> withLeadIn(const std::vector<int16_t>& signal) {
    std::vector<int16_t> pcm(kLeadInSamples, 0);
    pcm.insert(pcm.end(), signal.begin(), signal.end());
    // The total length stays at kSignalSamples: a signal of that length loses its last 480 samples
    // to the lead-in, and a shorter one is filled up with silence. The chirp therefore stops near
    // 3320 Hz.
    pcm.resize(kSignalSamples, 0);
    return pcm;
}

// Mean of per-20 ms-segment SNRs [dB], each held to [-10, 35] dB as is usual, from the
// second frame of signal on.
double segmentalSnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded, int delay) {
    constexpr size_t kSegment = 160;
    double sum = 0.0;
    int segments = 0;
    for (size_t begin = kLeadInSamples + 240;
         begin + kSegment + delay <= decoded.size() && begin + kSegment <= reference.size(); begin += kSegment) {
        double signal = 0.0, noise = 0.0;
        for (size_t i = begin; i < begin + kSegment; ++i) {
            const double r = reference[i];
            const double e = decoded[i + delay] - r;
            signal += r * r;
            noise += e * e;
        }
        // Adding 1 to both energies keeps the ratio finite: a segment without error does not
        // divide by zero, and one that is silent on both sides counts as 0 dB.
        const double snr = 10.0 * std::log10((signal + 1.0) / (noise + 1.0));
        sum += std::clamp(snr, -10.0, 35.0);
        ++segments;
    }
    // With no segment to measure, -100 dB is below every threshold used here, so output that is
    // too short fails instead of passing unmeasured.
    return segments ? sum / segments : -100.0;
}

struct SignalCase {
    const char* name;
    std::function<std::vector<int16_t>(int)> make;
    double minSegSnrDb;
};

// The parameter is the frame length in milliseconds; each TEST_P below runs once for every mode
// listed in the instantiation.
class IlbcEncoderModes : public ::testing::TestWithParam<int> {};

// Every frame is accepted by the independent decoder and speech-like signals come back
// close to the input waveform.
TEST_P(IlbcEncoderModes, SpeechLikeSignalsSurviveTheReferenceDecoder) {
    const int frameMs = GetParam();
    // The limits are mean segmental SNRs that have to be exceeded. Noise gets a much lower one
    // because its samples cannot be predicted from earlier ones, which is what the codec's
    // waveform match relies on.
    const SignalCase cases[] = {
        {"vowel", vowel, 8.0},
        {"chirp", chirp, 8.0},
        {"two tones", [](int n) { return codec_signal::TwoTones(n); }, 8.0},
        {"full-scale noise", [](int n) { return fullScaleNoise(n, 7); }, 1.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int16_t> input = withLeadIn(c.make(kSignalSamples));
        const Coded coded = encodeAndDecode(frameMs, input);
        EXPECT_EQ(coded.rejected, 0);
        // An assertion, not an expectation: the measurements after it compare the two signals
        // sample by sample and mean nothing if a frame's output is absent.
        ASSERT_EQ(coded.decoded.size(), input.size());
        const int delay = codec_signal::DelaySamples(input, coded.decoded, 40, 1600, 4000);
        // The SNR is taken at the delay that was found, so a shifted output fails the delay check
        // below and does not also show up as poor coding.
        const double snr = segmentalSnrDb(input, coded.decoded, delay);
        std::printf("[ilbc %d ms] %-17s delay %2d  segmental SNR %5.2f dB\n", frameMs, c.name, delay, snr);
        EXPECT_EQ(delay, 0);  // no look-ahead, and the decoder adds none
        EXPECT_GT(snr, c.minSegSnrDb);
    }
}

TEST_P(IlbcEncoderModes, TwoTonesKeepBothTones) {
    const int frameMs = GetParam();
    const std::vector<int16_t> input = withLeadIn(codec_signal::TwoTones(kSignalSamples));
    const Coded coded = encodeAndDecode(frameMs, input);
    for (const double hz : {codec_signal::kToneAHz, codec_signal::kToneBHz}) {
        const double in = codec_signal::ToneAmplitude(input, 4000, 8000, hz);
        const double out = codec_signal::ToneAmplitude(coded.decoded, 4000, 8000, hz);
        // 1.5 dB either way lets a tone's amplitude change by a factor of about 0.84 to 1.19.
        EXPECT_NEAR(20.0 * std::log10(out / in), 0.0, 1.5) << hz << " Hz";
    }
    // Nothing strong appears between or beside the tones.
    for (const double hz : {250.0, 950.0, 2500.0}) {
        // 0.05 of a tone's amplitude is 26 dB below it.
        EXPECT_LT(codec_signal::ToneAmplitude(coded.decoded, 4000, 8000, hz), 0.05 * codec_signal::kToneAmplitude)
            << hz << " Hz";
    }
}

TEST_P(IlbcEncoderModes, SilenceDecodesToSilence) {
    const Coded coded = encodeAndDecode(GetParam(), std::vector<int16_t>(kSignalSamples, 0));
    EXPECT_EQ(coded.rejected, 0);
    int peak = 0;
    for (const int16_t s : coded.decoded) peak = std::max(peak, std::abs(static_cast<int>(s)));
    EXPECT_LE(peak, 2);
}

// libavcodec's decoder starts without LSF history; a loud first frame used to drive its
// synthesis into saturation for the whole stream. The encoder opens with a silent frame.
TEST_P(IlbcEncoderModes, LoudStartDoesNotLockTheDecoderIntoSaturation) {
    const int frameMs = GetParam();
    // No lead-in here, unlike the tests above: the tones have to hit the very first frame.
    const std::vector<int16_t> input = codec_signal::TwoTones(kSignalSamples);
    const Coded coded = encodeAndDecode(frameMs, input);
    // 8 samples per millisecond at 8 kHz: 160 or 240 samples, one frame.
    const size_t first = static_cast<size_t>(frameMs) * 8;
    for (size_t i = 0; i < first; ++i) ASSERT_EQ(coded.decoded[i], 0) << i;
    int clipped = 0;
    // Catches both rails: the sample is promoted to int before abs, so -32768 gives 32768 and
    // counts as clipped.
    for (size_t i = first; i < coded.decoded.size(); ++i) clipped += std::abs(coded.decoded[i]) >= 32767;
    EXPECT_EQ(clipped, 0);
    // The measurement skips two frames: the first is sent as silence and cannot match the input,
    // and the second is the first to carry the tones.
    EXPECT_GT(codec_signal::SnrDb(input, coded.decoded, 2 * first, input.size() - 2 * first), 6.0);
}

// Input at and beyond what speech gives: every frame is still well formed (run under the
// address and undefined-behaviour sanitizers too).
TEST_P(IlbcEncoderModes, ExtremeInputGivesWellFormedFrames) {
    const int frameMs = GetParam();
    const ilbc::FrameLayout& layout = *ilbc::frameLayout(frameMs);
    // Both random inputs draw from this one generator by reference, so reordering or adding such
    // cases changes the samples the later ones get.
    std::mt19937 rng(1234);
    const std::pair<const char*, std::function<int16_t(int)>> inputs[] = {
        {"max", [](int) { return int16_t{32767}; }},
        {"min", [](int) { return int16_t{-32768}; }},
        {"alternating full scale", [](int n) { return static_cast<int16_t>(n % 2 ? 32767 : -32768); }},
        {"square 100 Hz", [](int n) { return static_cast<int16_t>((n / 40) % 2 ? 32767 : -32768); }},
        {"impulses", [](int n) { return static_cast<int16_t>(n % 97 == 0 ? 32767 : 0); }},
        {"single lsb", [](int n) { return static_cast<int16_t>(n == 1000 ? 1 : 0); }},
        {"random", [&](int) { return static_cast<int16_t>(rng()); }},
        {"random bursts", [&](int n) { return static_cast<int16_t>((n / 333) % 2 ? rng() : 0); }},
    };
    // The periods of 97 and 333 samples do not divide a frame, so impulses and burst edges fall at
    // different places from frame to frame. The square wave flips every 40 samples, a period of 80
    // or 100 Hz.
    for (const auto& [name, sample] : inputs) {
        SCOPED_TRACE(name);
        std::vector<int16_t> pcm(kSignalSamples);
        for (int n = 0; n < kSignalSamples; ++n) pcm[n] = sample(n);
        const Coded coded = encodeAndDecode(frameMs, pcm);
        EXPECT_EQ(coded.rejected, 0);
        EXPECT_EQ(coded.decoded.size(), pcm.size());
        for (const auto& frame : coded.frames) {
            ASSERT_EQ(frame.size(), static_cast<size_t>(layout.frameBytes));
            EXPECT_EQ(frame.back() & 1, 0) << "frame marked as lost";
            // Bits are numbered from each byte's most significant end. Bits 20-21 are in byte 2
            // with two bits below them, hence the shift by 2 and mask 3; bits 40-42 are the top
            // three of byte 5, hence the shift by 5 and mask 7.
            const int start = frame[frameMs == 20 ? 2 : 5] >> (frameMs == 20 ? 2 : 5) &
                              (frameMs == 20 ? 3 : 7);  // bits 20-21 (20 ms) or 40-42 (30 ms)
            // Zero fits the field but is no valid start position. The upper limit can only fail in
            // 30 ms mode, where three bits could also hold 6 or 7.
            EXPECT_GE(start, 1);
            EXPECT_LE(start, frameMs == 20 ? 3 : 5);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FrameModes, IlbcEncoderModes, ::testing::Values(20, 30),
                         [](const auto& info) { return std::to_string(info.param) + "ms"; });

TEST(IlbcEncoder, FrameSizesPerMode) {
    const struct {
        int frameMs;
        size_t samples, bytes;
    } rows[] = {{20, 160, 38}, {30, 240, 50}, {0, 0, 0}, {25, 0, 0}, {-20, 0, 0}};
    for (const auto& row : rows) {
        IlbcEncoder encoder(row.frameMs);
        EXPECT_EQ(encoder.frameSamples(), row.samples) << row.frameMs;
        EXPECT_EQ(encoder.frameBytes(), row.bytes) << row.frameMs;
        if (row.samples == 0) {
            // Sized for the larger mode (240 samples, 50 bytes), so an encoder that wrongly
            // accepted the mode would fail the checks without running past either buffer. The 0xAA
            // fill shows whether a refused call wrote to the output's first byte.
            std::vector<int16_t> pcm(240, 100);
            uint8_t frame[50];
            std::fill(std::begin(frame), std::end(frame), uint8_t{0xAA});
            EXPECT_FALSE(encoder.encode(pcm.data(), frame));
            EXPECT_EQ(frame[0], 0xAA);
        }
    }
}

// Reads the fields back class by class, most significant bits first.
ilbc::FrameParams unpack(const ilbc::FrameLayout& layout, const uint8_t* frame) {
    size_t pos = 0;
    // Takes the next bits from the frame, the first one read becoming the most significant. pos is
    // shared by all calls, so fields have to be read in exactly the order they were packed.
    auto read = [&](int bits) {
        unsigned v = 0;
        for (int i = 0; i < bits; ++i, ++pos) v = (v << 1) | ((frame[pos / 8] >> (7 - pos % 8)) & 1u);
        return static_cast<int>(v);
    };
    ilbc::FrameParams p;
    // The fields are put together with OR below, so these two have to start from zero.
    p.startBlock = p.stateFirst = 0;
    for (int cls = 0; cls < 3; ++cls) {
        ilbc::forEachField(layout, p, [&](int& value, const ilbc::ClassBits& bits) {
            // A field's bits are split over the classes with the highest in the first, so each
            // part is shifted up by the width of the parts still to come. With widths 2, 1 and 3
            // the shifts are 4, 3 and 0.
            int below = 0;
            for (int later = cls + 1; later < 3; ++later) below += bits.bits[later];
            value |= read(bits.bits[cls]) << below;
        });
    }
    return p;
}

TEST(IlbcFramePacking, FieldsReadBackAsWritten) {
    std::mt19937 rng(99);
    for (const int frameMs : {20, 30}) {
        const ilbc::FrameLayout& layout = *ilbc::frameLayout(frameMs);
        for (int round = 0; round < 50; ++round) {
            ilbc::FrameParams written;
            // Each field gets a random value masked to its full width, 0 to 63 for six bits. Such
            // values need not make a decodable frame; only the packing is tested, so no decoder is
            // involved.
            ilbc::forEachField(layout, written, [&](int& value, const ilbc::ClassBits& bits) {
                value = static_cast<int>(rng() & ((1u << bits.total()) - 1u));
            });
            uint8_t frame[50];
            ilbc::packFrame(layout, written, frame);
            const ilbc::FrameParams read = unpack(layout, frame);
            EXPECT_EQ(read.lsfIndex, written.lsfIndex);
            EXPECT_EQ(read.startBlock, written.startBlock);
            EXPECT_EQ(read.stateFirst, written.stateFirst);
            EXPECT_EQ(read.scaleIndex, written.scaleIndex);
            EXPECT_EQ(read.stateIndex, written.stateIndex);
            EXPECT_EQ(read.startCbIndex, written.startCbIndex);
            EXPECT_EQ(read.startGainIndex, written.startGainIndex);
            EXPECT_EQ(read.cbIndex, written.cbIndex);
            EXPECT_EQ(read.gainIndex, written.gainIndex);
            EXPECT_EQ(frame[layout.frameBytes - 1] & 1, 0);
        }
    }
}

// Field positions a decoder reads without any table: the protection classes fill 48 +
// 64 + 191 bits (20 ms) or 64 + 96 + 239 bits (30 ms), and the frame's last bit says
// "not lost".
TEST(IlbcFramePacking, ClassOneFieldsSitWhereDecodersReadThem) {
    struct Row {
        int frameMs;
        int startBit, stateFirstBit, scaleBit, classTwoBit;
    } rows[] = {{20, 20, 22, 23, 48}, {30, 40, 43, 44, 64}};
    // The positions are written out as numbers on purpose. The round trip above reads with the
    // same layout it packs with, so a wrong layout could agree with itself there but not here.
    for (const Row& row : rows) {
        const ilbc::FrameLayout& layout = *ilbc::frameLayout(row.frameMs);
        ilbc::FrameParams p;
        // The widths add up to the start block's position: 6 + 7 + 7 = 20 bits in 20 ms mode, and
        // another 6 + 7 + 7 makes 40 in 30 ms mode.
        p.lsfIndex = {0x2A, 0x55, 0x0F, 0x15, 0x2A, 0x71};
        p.startBlock = 3;
        p.stateFirst = 1;
        p.scaleIndex = 0x2D;
        p.stateIndex[0] = 4;  // class 2 opens with the state samples' top bits
        p.stateIndex[1] = 3;
        uint8_t frame[50];
        ilbc::packFrame(layout, p, frame);
        auto bits = [&](int from, int count) {
            int v = 0;
            for (int i = from; i < from + count; ++i) v = (v << 1) | ((frame[i / 8] >> (7 - i % 8)) & 1);
            return v;
        };
        SCOPED_TRACE(row.frameMs);
        EXPECT_EQ(bits(0, 6), 0x2A);
        EXPECT_EQ(bits(6, 7), 0x55);
        EXPECT_EQ(bits(13, 7), 0x0F);
        if (row.frameMs == 30) {
            EXPECT_EQ(bits(20, 6), 0x15);
            EXPECT_EQ(bits(26, 7), 0x2A);
            EXPECT_EQ(bits(33, 7), 0x71);
        }
        EXPECT_EQ(bits(row.startBit, row.frameMs == 20 ? 2 : 3), 3);
        EXPECT_EQ(bits(row.stateFirstBit, 1), 1);
        EXPECT_EQ(bits(row.scaleBit, 6), 0x2D);
        // In three bits 4 is 100 and 3 is 011, so the top bits of the first two samples read 1, 0.
        EXPECT_EQ(bits(row.classTwoBit, 2), 0b10);
    }
    // All fields at their maximum: every bit but the last is set.
    for (const int frameMs : {20, 30}) {
        const ilbc::FrameLayout& layout = *ilbc::frameLayout(frameMs);
        ilbc::FrameParams p;
        ilbc::forEachField(layout, p, [](int& value, const ilbc::ClassBits& bits) {
            value = static_cast<int>((1u << bits.total()) - 1u);
        });
        uint8_t frame[50];
        ilbc::packFrame(layout, p, frame);
        // The classes hold 303 or 399 bits, one less than 38 or 50 bytes. A gap or overlap between
        // fields would leave a zero somewhere, and the buffer starts uninitialised, so packFrame
        // has to set every byte itself.
        for (int i = 0; i + 1 < layout.frameBytes; ++i) EXPECT_EQ(frame[i], 0xFF) << frameMs << " byte " << i;
        EXPECT_EQ(frame[layout.frameBytes - 1], 0xFE) << frameMs;
    }
}

}  // namespace
