// Cost of one iLBC frame: our encoder beside libavcodec's decoder, per frame mode.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/media/audio/codec_signal.h"
#include "core/media/audio/ilbc/ilbc_encoder.h"
#include "core/media/audio/ilbc_reference_decoder.h"

namespace {

// At iLBC's 8000 Hz this is 300 frames of 160 samples (20 ms) or 200 frames of 240 (30 ms).
constexpr int kSignalSamples = 48000;  // 6 s: whole frames in both modes

const std::vector<int16_t>& signal() {
    static const std::vector<int16_t> pcm = codec_signal::TwoTones(kSignalSamples);
    return pcm;
}

void BM_IlbcEncodeFrame(benchmark::State& state) {
    OrvaLib::IlbcEncoder encoder(static_cast<int>(state.range(0)));
    const size_t n = encoder.frameSamples();
    std::vector<uint8_t> frame(encoder.frameBytes());
    size_t pos = 0;
    for (auto _ : state) {
        // Starts over before a frame would run past the end: with 160 samples the last frame
        // starts at 47840, and 48000 wraps to 0.
        if (pos + n > signal().size()) pos = 0;
        benchmark::DoNotOptimize(encoder.encode(signal().data() + pos, frame.data()));
        pos += n;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_IlbcDecodeFrame(benchmark::State& state) {
    const int frameMs = static_cast<int>(state.range(0));
    OrvaLib::IlbcEncoder encoder(frameMs);
    const size_t n = encoder.frameSamples();
    std::vector<std::vector<uint8_t>> frames;
    // All frames are encoded before the loop, so only the decoder is timed.
    for (size_t pos = 0; pos + n <= signal().size(); pos += n) {
        frames.emplace_back(encoder.frameBytes());
        encoder.encode(signal().data() + pos, frames.back().data());
    }
    IlbcReferenceDecoder decoder(frameMs);
    std::vector<int16_t> pcm;
    pcm.reserve(n);
    size_t i = 0;
    for (auto _ : state) {
        // Clearing keeps the reserved capacity, so a frame of n samples needs no new allocation.
        pcm.clear();
        benchmark::DoNotOptimize(decoder.decode(frames[i].data(), frames[i].size(), pcm));
        // After the last frame the first follows again, with the same decoder and its state
        // carried on.
        i = (i + 1) % frames.size();
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_IlbcEncodeFrame)->Arg(20)->Arg(30)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IlbcDecodeFrame)->Arg(20)->Arg(30)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
