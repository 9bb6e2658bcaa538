// Call set-up time (call placed to the host's "answered" event, which includes the core
// thread's 30 ms pass) and process CPU time per call for a burst of calls against a sipp
// callee; and the number of concurrent lines one core keeps through hold and resume
// while calling another core in the same process.
#include <benchmark/benchmark.h>

#include <ctime>

#include "tests/core/sip/calls_peer.h"

namespace {

using halvero::test::CallPeer;
using halvero::test::SippProcess;
using SessionId = HalveroCore::SessionId;

double processCpuSec() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

template <typename Predicate>
bool waitUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

int countOf(const CallPeer& peer, int type) {
    int n = 0;
    for (int t : peer.events()) n += t == type;
    return n;
}

// One call at a time: placed, answered by sipp, hung up by us.
void BM_CallSetUpAgainstSipp(benchmark::State& state) {
    const int calls = int(state.max_iterations);
    CallPeer us("alice", 5);
    const int sippPort = halvero::test::freeUdpPort();
    SippProcess peer("calls_uas_answer.xml", sippPort, {"-m", std::to_string(calls)});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string target = "sip:bob@127.0.0.1:" + std::to_string(sippPort);
    double setUpSec = 0;
    const double cpuBefore = processCpuSec();
    int done = 0;
    for (auto _ : state) {
        const int answered = countOf(us, SIP_EVENT_INVITE_ANSWERED);
        const auto start = std::chrono::steady_clock::now();
        const int sessionId = us.core->call(target, true);
        // Sleeps on the sink between records, so the wait itself costs no CPU.
        const auto end = start + std::chrono::seconds(10);
        while (sessionId != 0 && countOf(us, SIP_EVENT_INVITE_ANSWERED) <= answered &&
               std::chrono::steady_clock::now() < end)
            us.sink.waitForCount(us.sink.count() + 1, std::chrono::milliseconds(100));
        if (sessionId == 0 || countOf(us, SIP_EVENT_INVITE_ANSWERED) <= answered) {
            state.SkipWithError("call not answered");
            break;
        }
        setUpSec += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        us.core->terminateCall(SessionId{sessionId});
        ++done;
    }
    const double cpuSec = processCpuSec() - cpuBefore;
    peer.wait(std::chrono::seconds(30));
    state.counters["setup_ms"] = done ? 1000.0 * setUpSec / done : 0;
    state.counters["cpu_ms_per_call"] = done ? 1000.0 * cpuSec / done : 0;
}
BENCHMARK(BM_CallSetUpAgainstSipp)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

// N calls from one core to another, all answered, then each held and resumed; the
// counter is how many of them are still up, resumed, at the end.
void BM_LinesThroughHoldAndResume(benchmark::State& state) {
    const int lines = int(state.range(0));
    for (auto _ : state) {
        CallPeer alice("alice", lines);
        CallPeer bob("bob", lines);
        const std::string target = bob.uri("bob");
        std::vector<int> sessions;
        for (int i = 0; i < lines; ++i) {
            const int sessionId = alice.core->call(target, true);
            if (sessionId) sessions.push_back(sessionId);
        }
        waitUntil([&] { return countOf(bob, SIP_EVENT_INVITE_INCOMING) >= int(sessions.size()); });
        for (int sessionId = 1; sessionId <= countOf(bob, SIP_EVENT_INVITE_INCOMING); ++sessionId)
            bob.core->answerCall(SessionId{sessionId});
        waitUntil([&] { return countOf(alice, SIP_EVENT_INVITE_ANSWERED) >= int(sessions.size()); });
        for (int sessionId : sessions) alice.core->hold(SessionId{sessionId});
        waitUntil([&] { return countOf(bob, SIP_EVENT_REMOTE_HOLD) >= int(sessions.size()); });
        // Each resume goes out once its hold is answered.
        for (int sessionId : sessions) {
            int dialogKey = 0, index = -1;
            if (!alice.core->findLineBySession(sessionId, dialogKey, index)) continue;
            waitUntil([&] { return alice.core->line(index).getHoldAnswerState() == 2; });
            alice.core->unHold(SessionId{sessionId});
        }
        waitUntil([&] { return countOf(bob, SIP_EVENT_REMOTE_UNHOLD) >= int(sessions.size()); });
        int kept = 0;
        for (int sessionId : sessions) {
            int dialogKey = 0, index = -1;
            kept += alice.core->findLineBySession(sessionId, dialogKey, index) &&
                    !alice.core->line(index).isLocalHold();
        }
        state.counters["lines_kept"] = kept;
        state.counters["remote_unholds"] = countOf(bob, SIP_EVENT_REMOTE_UNHOLD);
        for (int sessionId : sessions) alice.core->terminateCall(SessionId{sessionId});
    }
}
BENCHMARK(BM_LinesThroughHoldAndResume)->Arg(5)->Arg(50)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
