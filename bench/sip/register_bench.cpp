// How many REGISTER round trips one user agent sustains against sipp on loopback,
// and the CPU time (this process: caller and stack thread) each one costs.
#include <benchmark/benchmark.h>

#include <thread>

#include "bench_agent.h"

namespace {

using halvero::test::RecordingCore;
using halvero::test::SippProcess;

// Argument: pause between processing passes in [us]; 0 spins, which gives the
// highest rate, a pause keeps the pumping out of the CPU figure.
void RegisterRoundTrip(benchmark::State& state) {
    const std::chrono::microseconds pause(state.range(0));
    const int serverPort = halvero::test::freeUdpPort();
    SippProcess registrar("register_forever.xml", serverPort);
    RecordingCore core;
    const std::string aor = "sip:alice@127.0.0.1:" + std::to_string(serverPort);
    if (!halvero::bench::startAgent(core, aor, "127.0.0.1", serverPort)) {
        state.SkipWithError("no local port");
        return;
    }
    // sipp needs a moment to listen; the first registration waits for it.
    auto registerOnce = [&](std::chrono::milliseconds limit) -> bool {
        const int before = core.count("registered");
        {
            std::lock_guard<std::recursive_mutex> guard(core.coreLock());
            core.registerAccount(aor, 3600);
        }
        if (!halvero::bench::pumpUntil(core, [&] { return core.count("registered") != before; }, limit, pause))
            return false;
        core.events.clear();
        core.traces.clear();
        return true;
    };
    if (!registerOnce(std::chrono::seconds(10))) {
        state.SkipWithError("registrar did not answer");
        return;
    }
    for (auto _ : state) {
        if (!registerOnce(std::chrono::seconds(5))) {
            state.SkipWithError("a REGISTER went unanswered");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(RegisterRoundTrip)->Arg(0)->Arg(200)->MeasureProcessCPUTime()->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
