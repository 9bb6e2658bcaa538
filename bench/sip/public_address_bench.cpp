// Discovery latency: from the registration call to the REGISTER on the wire, with
// the SIP socket's public address found through a STUN responder on loopback,
// beside the same registration without STUN.
#include <benchmark/benchmark.h>

#include "core/sip/raw_peer.h"        // tests/ folder
#include "core/sip/recording_core.h"
#include "core/sip/sipp_process.h"
#include "core/sip/user_agent.h"
#include "support/stun_responder.h"

namespace {

using namespace halvero::test;

// Argument: 1 discovers first (as the facade does with a STUN server), 0 does not.
void RegisterAfterDiscovery(benchmark::State& state) {
    const bool stunFirst = state.range(0) != 0;
    StunResponder stun;
    RawPeer registrar;
    RecordingCore core;
    core.setAgent(halvero::sip::createUserAgent(core, false));
    const std::string aor = "sip:alice@127.0.0.1:" + std::to_string(registrar.port());
    {
        std::lock_guard<std::recursive_mutex> guard(core.coreLock());
        if (!onFreePort([&](int port) { return core.addUdpStunTransport(port, 1, "127.0.0.1"); })) {
            state.SkipWithError("no local port");
            return;
        }
        core.agent()->startStackThread();
        core.startUp(aor, "secret", "alice", "", "127.0.0.1", registrar.port(), "Bench", "", 0);
    }
    for (auto _ : state) {
        {
            std::lock_guard<std::recursive_mutex> guard(core.coreLock());
            if (stunFirst)
                core.discoverPublicAddress("127.0.0.1", stun.port());
            core.registerAccount(aor, 3600);
        }
        const std::string request = registrar.receiveStarting("REGISTER", std::chrono::seconds(20));
        if (request.empty()) {
            state.SkipWithError("no REGISTER");
            break;
        }
        state.PauseTiming();
        // Answered, so that no retransmission is taken for the next round's REGISTER.
        registrar.sendTo(core.agent() ? static_cast<halvero::sip::UserAgent*>(core.agent())->localPort() : 0,
                         answer(request, "200 OK", "r", "Expires: 3600\r\n"));
        core.pumpUntilEvent("registered", std::chrono::seconds(5));
        core.events.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(RegisterAfterDiscovery)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
