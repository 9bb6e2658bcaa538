// Instant messages: how many MESSAGE round trips one user agent sustains against a
// sipp responder on loopback and the CPU time (this process) each costs; and what
// building and reading a presence document costs.
#include <benchmark/benchmark.h>

#include <thread>

#include "core/sip/pidf.h"
#include "bench_agent.h"

namespace {

using halvero::test::RecordingCore;
using halvero::test::SippProcess;

// Argument: pause between processing passes in [us]; 0 spins.
void MessageRoundTrip(benchmark::State& state) {
    const std::chrono::microseconds pause(state.range(0));
    const int peerPort = halvero::test::freeUdpPort();
    SippProcess responder("messages_uas.xml", peerPort, {"-m", "100000000"});  // a call per message
    RecordingCore core;
    const std::string target = "sip:bob@127.0.0.1:" + std::to_string(peerPort);
    if (!halvero::bench::startAgent(core, "sip:alice@127.0.0.1", "", 0)) {
        state.SkipWithError("no local port");
        return;
    }
    auto sendOnce = [&](std::chrono::milliseconds limit) -> bool {
        {
            std::lock_guard<std::recursive_mutex> guard(core.coreLock());
            if (!core.sendPagerMessage(target, "plain")) return false;
        }
        if (!halvero::bench::pumpUntil(core, [&] { return core.has("pager"); }, limit, pause)) return false;
        const bool sent = core.has("pager sent");
        core.events.clear();
        core.traces.clear();
        return sent;
    };
    // sipp needs a moment to listen; the first message waits for it (and may be
    // retransmitted into its socket).
    if (!sendOnce(std::chrono::seconds(10))) {
        state.SkipWithError("responder did not answer");
        return;
    }
    for (auto _ : state) {
        if (!sendOnce(std::chrono::seconds(5))) {
            state.SkipWithError("a MESSAGE went unanswered");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(MessageRoundTrip)->Arg(0)->Arg(200)->MeasureProcessCPUTime()->UseRealTime()->MinTime(3.0);

void PidfBuild(benchmark::State& state) {
    const halvero::sip::PidfDocument document{"sip:alice@example.com", {{"02EABC", true, "In a meeting <until 3>"}}};
    for (auto _ : state) benchmark::DoNotOptimize(halvero::sip::writePidf(document));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PidfBuild);

void PidfParse(benchmark::State& state) {
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" xmlns:dm=\"urn:ietf:params:xml:ns:pidf:data-model\" "
        "entity=\"sip:bob@example.com\">\r\n"
        "<tuple id=\"t1\"><status><basic>open</basic></status><note>On the phone</note></tuple>\r\n"
        "<dm:person id=\"p1\"><dm:note>Busy</dm:note></dm:person>\r\n</presence>\r\n";
    for (auto _ : state) {
        benchmark::DoNotOptimize(halvero::sip::readPidf(text));
        benchmark::DoNotOptimize(halvero::sip::readPresenceNote(text));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PidfParse);

}  // namespace

BENCHMARK_MAIN();
