// Cost of the audio engine per 20 ms block: encode and decode per codec, and the mixer
// for several channels (normal mode) and members (conference mode).

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "core/media/audio/audio_block.h"
#include "core/media/audio/audio_codec.h"
#include "core/media/audio/audio_mix3.h"

namespace {

// 20 ms at 8000 samples per second; as 16-bit PCM that is 320 bytes.
constexpr int kBlockSamples = 160;

// Adds a 500 Hz and a 1400 Hz tone. Their amplitudes sum to 10000 at most, so the cast to 16 bits
// cannot overflow.
std::vector<int16_t> Speechlike(int samples) {
  std::vector<int16_t> pcm(samples);
  for (int i = 0; i < samples; ++i) {
    const double t = i / 8000.0;
    pcm[i] = static_cast<int16_t>(6000 * std::sin(2 * std::numbers::pi * 500 * t) + 4000 * std::sin(2 * std::numbers::pi * 1400 * t));
  }
  return pcm;
}

const int kPayloadTypes[] = {ENGINE_PAYLOAD_PCMU, ENGINE_PAYLOAD_PCMA, ENGINE_PAYLOAD_GSM, ENGINE_PAYLOAD_G723,
                             ENGINE_PAYLOAD_G729, ENGINE_PAYLOAD_ILBC_30MS, ENGINE_PAYLOAD_ILBC_20MS, ENGINE_PAYLOAD_SPEEX};

void BM_Encode(benchmark::State& state) {
  const int pt = static_cast<int>(state.range(0));
  OrvaLib::IAudioCodec* codec = OrvaLib::CreateAudioCodec(pt);
  // 150 blocks are 3 seconds. The two tones repeat together every 80 samples, so going from the
  // last block back to the first makes no jump in the signal.
  const auto pcm = Speechlike(kBlockSamples * 150);
  std::vector<uint8_t> out(2048);
  size_t block = 0;
  for (auto _ : state) {
    // Goes in as the room in the buffer and comes back as the bytes written, so it is set anew for
    // each call.
    unsigned capacity = static_cast<unsigned>(out.size());
    const int ok = codec->Encode(reinterpret_cast<const uint8_t*>(pcm.data() + kBlockSamples * block), kBlockSamples * 2, out.data(), &capacity);
    if (!ok) {
      // Leaves the loop rather than the function, so the codec is still destroyed.
      state.SkipWithError("encoder reports failure");
      break;
    }
    benchmark::DoNotOptimize(out.data());
    block = (block + 1) % 150;
  }
  OrvaLib::DestroyAudioCodec(codec);
}

void BM_Decode(benchmark::State& state) {
  const int pt = static_cast<int>(state.range(0));
  // Frames to decode: our own encoder's output for the same signal.
  OrvaLib::IAudioCodec* encoder = OrvaLib::CreateAudioCodec(pt);
  const auto pcm = Speechlike(kBlockSamples * 150);
  std::vector<std::vector<uint8_t>> blocks;
  for (int b = 0; b < 150; ++b) {
    std::vector<uint8_t> out(2048);
    unsigned capacity = static_cast<unsigned>(out.size());
    // A failed call is treated like one that gave no bytes: neither adds a block, so there may be
    // fewer than 150 to decode.
    if (!encoder->Encode(reinterpret_cast<const uint8_t*>(pcm.data() + kBlockSamples * b), kBlockSamples * 2, out.data(), &capacity)) {
      capacity = 0;
    }
    out.resize(capacity);
    if (!out.empty()) blocks.push_back(out);
  }
  OrvaLib::DestroyAudioCodec(encoder);
  OrvaLib::IAudioCodec* codec = OrvaLib::CreateAudioCodec(pt);
  std::vector<uint8_t> pcmOut(8192);
  size_t i = 0;
  size_t samples = 0;
  for (auto _ : state) {
    unsigned capacity = static_cast<unsigned>(pcmOut.size());
    codec->Decode(blocks[i].data(), static_cast<unsigned>(blocks[i].size()), pcmOut.data(), &capacity);
    // The size comes back in bytes, two per sample. The counter below divides the time by the 20
    // ms blocks decoded: a 30 ms frame gives 240 samples and so counts as 1.5 blocks, which makes
    // codecs with different frame lengths comparable.
    samples += capacity / 2;
    benchmark::DoNotOptimize(pcmOut.data());
    i = (i + 1) % blocks.size();
  }
  // Report per 20 ms of audio, whatever the frame length per packet.
  state.counters["us_per_20ms"] = benchmark::Counter(static_cast<double>(samples) / kBlockSamples,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  OrvaLib::DestroyAudioCodec(codec);
}

// Receives the conference mixes and drops them, so that the mixer's own work is what gets
// measured.
class NullConference : public OrvaLib::CConfMixDataHandler {
public:
  void OnConfMixData(int, const uint8_t* data, int length) override { benchmark::DoNotOptimize(data + length); }
};

// Each iteration: one packet into every channel, then one Mix of a 20 ms block.
void MixBench(benchmark::State& state, bool conference) {
  const int channels = static_cast<int>(state.range(0));
  OrvaLib::CAudioMix3 mixer;
  NullConference handler;
  // In conference mode channel 0 carries the microphone as raw PCM, which is why the members are
  // numbered from 1.
  if (conference) {
    mixer.AddChannel(0, ENGINE_PAYLOAD_PCM);
    mixer.SetConferenceMode(1, &handler);
  }
  for (int id = 1; id <= channels; ++id) mixer.AddChannel(id, ENGINE_PAYLOAD_PCMU);
  // PCMU takes one byte per sample, so 160 bytes fill a 20 ms block.
  std::vector<uint8_t> payload(kBlockSamples, 0x9A);
  std::vector<int16_t> mic(kBlockSamples, 1000);
  std::vector<uint8_t> out(320);
  int seq = 0;
  for (auto _ : state) {
    // All channels share one number that rises by one per pass, so the packets form a stream
    // without gaps or repeats.
    ++seq;
    for (int id = 1; id <= channels; ++id) {
      AudioBlock block;
      block.sequence = seq;
      block.payloadType = ENGINE_PAYLOAD_PCMU;
      block.data = payload.data();
      block.lengthBytes = kBlockSamples;
      mixer.PutPacket(id, &block);
    }
    if (conference) {
      AudioBlock block;
      // The payload type keeps its default here; channel 0 was added as PCM.
      block.sequence = seq;
      block.data = reinterpret_cast<uint8_t*>(mic.data());
      block.lengthBytes = 320;
      mixer.PutPacket(0, &block);
    }
    mixer.Mix(out.data(), static_cast<unsigned>(out.size()));
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_Mix(benchmark::State& state) { MixBench(state, false); }
void BM_MixConference(benchmark::State& state) { MixBench(state, true); }

// Registers one run per payload type; the benchmark reads it back with state.range(0).
void PayloadTypes(benchmark::internal::Benchmark* b) {
  for (int pt : kPayloadTypes) b->Arg(pt);
}

} // namespace

BENCHMARK(BM_Encode)->Apply(PayloadTypes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decode)->Apply(PayloadTypes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mix)->Arg(2)->Arg(5)->Arg(20)->Unit(benchmark::kMicrosecond);
// The argument counts the members without the microphone: 20 means 21 packets put in per pass.
BENCHMARK(BM_MixConference)->Arg(2)->Arg(5)->Arg(20)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
