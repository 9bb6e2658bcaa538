// CPU per call-second of the engine's whole audio path, on manual-clock devices: each
// iteration is one second of a call (50 blocks of 20 ms) through capture, encoding, the
// packet path back into the engine's own jitter-buffer channel, decoding, mixing and
// playback.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

#include "tests/core/media/audio/manager_fixture.h"

namespace {

using halvero::test::ManualEngine;

void CallSecond(benchmark::State& state) {
  const int payloadType = static_cast<int>(state.range(0));
  int sample = 0;
  ManualEngine engine([&](uint8_t* data, int length) {
    for (int i = 0; i < length / 2; ++i, ++sample) {
      auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * sample / 8000.0));
      std::memcpy(data + 2 * i, &v, 2);
    }
  });
  engine.setPayloadType(payloadType);
  engine.manager->SetJitterBuffer(1, 10);
  engine.manager->AddChannel(1, payloadType);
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
  state.SetLabel("one call-second per iteration");
}

BENCHMARK(CallSecond)->Arg(ENGINE_PAYLOAD_PCMU)->Arg(ENGINE_PAYLOAD_G729)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
