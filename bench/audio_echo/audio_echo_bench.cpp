// The echo stage, gain control and recorder against libspeexdsp alone, in one run:
// - microseconds per 20 ms block: CAudioAEC (pairing + CSpeexAEC) beside the Speex echo
//   canceller and preprocessor called directly; CSpeexGainControl beside a bare Speex
//   preprocessor set up the same way;
// - CPU per call-second of the whole engine path on manual-clock devices, echo
//   cancellation and gain control on and off;
// - cost per recorded block for WAV and Ogg Vorbis;
// - the echo return loss through a private PulseAudio daemon (null sink, its monitor as
//   the microphone), one measurement per repetition, ten repetitions: a busy machine
//   stalls the device threads, and every run must still hold the echo down.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include "core/media/audio/audio_aec.h"
#include "core/media/audio/mm_audio_manager.h"
#include "core/media/audio/record_wav_file.h"
#include "core/media/audio/speex_gain_control.h"
#include "support/temp_dir.h"
#include "tests/core/media/audio/manager_fixture.h"
#include "tests/core/media/audio/pulse_echo_loop.h"
#include "tests/platform/audio/block_counter.h"

namespace OrvaLib {
namespace {

std::vector<int16_t> noise(int samples, uint32_t seed) {
  std::vector<int16_t> out(static_cast<size_t>(samples));
  for (auto& v : out) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<int16_t>((int32_t(seed >> 8) % 8000) - 4000);
  }
  return out;
}

// The far end, and the near end hearing it 25 ms later at half strength.
struct EchoBlocks {
  std::vector<int16_t> far = noise(8000, 3);
  std::vector<int16_t> nearEnd = [this] {
    std::vector<int16_t> n(far.size());
    for (size_t i = 200; i < n.size(); ++i) n[i] = static_cast<int16_t>(far[i - 200] / 2);
    return n;
  }();
  size_t at = 0;
  std::pair<const int16_t*, const int16_t*> next() {
    at = (at + 160) % far.size();
    return {nearEnd.data() + at, far.data() + at};
  }
};

void SpeexEchoAlone(benchmark::State& state) {
  SpeexEchoState* echo = speex_echo_state_init(160, 800);
  int rate = 8000;
  speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  SpeexPreprocessState* pre = speex_preprocess_state_init(160, 8000);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
  EchoBlocks blocks;
  int16_t out[160];
  for (auto _ : state) {
    auto [n, f] = blocks.next();
    speex_echo_cancellation(echo, n, f, out);
    speex_preprocess_run(pre, out);
    benchmark::DoNotOptimize(out);
  }
  speex_preprocess_state_destroy(pre);
  speex_echo_state_destroy(echo);
  state.SetLabel("one 20 ms block");
}
BENCHMARK(SpeexEchoAlone)->Unit(benchmark::kMicrosecond);

struct Discard : CAECDataHandler {
  void OnAECData(AudioBlock* block) override { benchmark::DoNotOptimize(block->data[0]); }
};

void EchoStage(benchmark::State& state) {
  CAudioAEC aec;
  Discard discard;
  aec.SetDataHandler(&discard);
  EchoBlocks blocks;
  uint32_t sequence = 0;
  for (auto _ : state) {
    auto [n, f] = blocks.next();
    AudioBlock played, captured;
    played.sequence = captured.sequence = static_cast<int32_t>(sequence++);
    played.data = reinterpret_cast<uint8_t*>(const_cast<int16_t*>(f));
    played.lengthBytes = 320;
    captured.data = reinterpret_cast<uint8_t*>(const_cast<int16_t*>(n));
    captured.lengthBytes = 320;
    aec.PutPlayed(&played);
    aec.PutCaptured(&captured);
  }
  state.SetLabel("one 20 ms block: played and captured");
}
BENCHMARK(EchoStage)->Unit(benchmark::kMicrosecond);

void SpeexGainAlone(benchmark::State& state) {
  SpeexPreprocessState* pre = speex_preprocess_state_init(80, 8000);
  int off = 0, on = 1;
  float level = 8000.0f;
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DENOISE, &off);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_AGC, &on);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_AGC_LEVEL, &level);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DEREVERB, &off);
  std::vector<int16_t> block = noise(160, 9);
  for (auto _ : state) {
    speex_preprocess_run(pre, block.data());
    speex_preprocess_run(pre, block.data() + 80);
    benchmark::DoNotOptimize(block.data());
  }
  speex_preprocess_state_destroy(pre);
  state.SetLabel("one 20 ms block");
}
BENCHMARK(SpeexGainAlone)->Unit(benchmark::kMicrosecond);

void GainControl(benchmark::State& state) {
  CSpeexGainControl gain;
  std::vector<int16_t> block = noise(160, 9);
  for (auto _ : state) {
    gain.ProcessFrame(block.data());
    gain.ProcessFrame(block.data() + 80);
    benchmark::DoNotOptimize(block.data());
  }
  state.SetLabel("one 20 ms block");
}
BENCHMARK(GainControl)->Unit(benchmark::kMicrosecond);

// One call-second (50 blocks each way) through the engine on manual-clock devices,
// G.711 out and back into its own channel; range(0): AEC, range(1): AGC.
void CallSecond(benchmark::State& state) {
  EchoBlocks blocks;
  halvero::test::ManualEngine engine(
      [&](uint8_t* data, int length) {
        auto [n, f] = blocks.next();
        std::memcpy(data, n, static_cast<size_t>(std::min(length, 320)));
      },
      nullptr, [](CMMAudioManager::Parts& parts) { UseEngineProcessing(parts); });
  engine.setPayloadType(ENGINE_PAYLOAD_PCMU);
  engine.manager->SetJitterBuffer(1, 10);
  engine.manager->AddChannel(1, ENGINE_PAYLOAD_PCMU);
  const int aec = static_cast<int>(state.range(0)), agc = static_cast<int>(state.range(1));
  engine.manager->SetOption(AUDIO_OPTION_AEC, &aec);
  engine.manager->SetOption(AUDIO_OPTION_AGC, &agc);
  if (!engine.open()) {
    state.SkipWithError("manual devices did not open");
    return;
  }
  int sequence = 0;
  for (auto _ : state) {
    for (int block = 0; block < 50; ++block) {
      engine.captureClock.tick();
      halvero::test::carryPackets(engine.sent, *engine.manager, 1, sequence);
      engine.playClock.tick();
    }
  }
  state.SetLabel(std::string("one call-second, AEC ") + (aec ? "on" : "off") + ", AGC " + (agc ? "on" : "off"));
}
BENCHMARK(CallSecond)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMicrosecond);

// range(0): 1 WAV, 2 Ogg Vorbis. Each iteration writes one 20 ms block.
void RecordedBlock(benchmark::State& state) {
  halvero::test::TempDir dir;
  CRecordWavFile recorder;
  recorder.SetPathName(dir.path().c_str(), "bench", static_cast<int>(state.range(0)));
  recorder.Enable(1);
  std::vector<int16_t> block = noise(160, 5);
  int written = 0;
  for (auto _ : state) {
    recorder.Write(reinterpret_cast<const uint8_t*>(block.data()), 320);
    // A new file now and then keeps the file (and the disk) small.
    if (++written % 15000 == 0) recorder.Enable(1);
  }
  recorder.Enable(0);
  state.SetLabel(state.range(0) == 1 ? "one 20 ms block to WAV" : "one 20 ms block to Ogg Vorbis");
}
BENCHMARK(RecordedBlock)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// Echo return loss through the PulseAudio daemon: the canceller on from the start for
// six seconds (the typical block of the last four judged), then off for one second to
// measure the echo itself.
void EchoReturnLossOnPulseAudio(benchmark::State& state) {
  for (auto _ : state) {
    const halvero::test::EchoReturnLoss loss = halvero::test::MeasureEchoReturnLossOnPulseAudio(300, 100);
    if (!loss.measured) {
      state.SkipWithError(loss.error.c_str());
      return;
    }
    state.counters["erl_db"] = loss.db;
  }
}
BENCHMARK(EchoReturnLossOnPulseAudio)->Iterations(1)->Repetitions(10)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace OrvaLib

BENCHMARK_MAIN();
