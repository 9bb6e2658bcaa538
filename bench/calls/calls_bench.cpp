// Call set-up time (call placed to the host's "answered" event) and process CPU time per
// call for a burst of calls against a sipp callee; the number of concurrent lines one
// core keeps through hold and resume while calling another core in the same process;
// the time from a 200 OK on the wire to the host's event 6 and the CPU an idle core
// uses, with and without the early pass of the core thread; and what a silent STUN
// server costs a call's set-up and the host's thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <mutex>

#include "support/stun_responder.h"
#include "tests/core/sip/calls_peer.h"
#include "tests/core/sip/raw_peer.h"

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

double percentileMs(std::vector<double> samples, double fraction) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    const auto at = std::min(samples.size() - 1, std::size_t(fraction * double(samples.size())));
    return samples[at];
}

void earlyWake(halvero::api::CoreServices& services, bool on) { services.wakeOnAgentWork = on; }

// A 200 with an answer to the INVITE request, as a callee sends it.
std::string answered(const std::string& invite, int calleePort, int mediaPort) {
    const std::string sdp = "v=0\r\no=peer 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                            "m=audio " + std::to_string(mediaPort) + " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    using halvero::test::headerValue;
    return "SIP/2.0 200 OK\r\nVia: " + headerValue(invite, "Via") + "\r\nFrom: " + headerValue(invite, "From") +
           "\r\nTo: " + headerValue(invite, "To") + ";tag=bench\r\nCall-ID: " + headerValue(invite, "Call-ID") +
           "\r\nCSeq: " + headerValue(invite, "CSeq") + "\r\nContact: <sip:bob@127.0.0.1:" + std::to_string(calleePort) + ">\r\n"
           "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

// From the moment a hand-played callee sends its 200 OK to the moment the host's sink
// gets event 6 for it; arg 1: the core thread woken when the agent queues work, arg 0:
// regular 30 ms passes only.
void BM_AnsweredOnWireToEvent6(benchmark::State& state) {
    const bool wake = state.range(0) != 0;
    CallPeer us("alice", 5, [wake](auto& services) { earlyWake(services, wake); });
    halvero::test::RawPeer callee;
    const std::string target = "sip:bob@127.0.0.1:" + std::to_string(callee.port());
    std::vector<double> latencyMs;
    for (auto _ : state) {
        const int sessionId = us.core->call(target, true);
        const std::string invite = callee.receiveStarting("INVITE ");
        if (sessionId == 0 || invite.empty()) {
            state.SkipWithError("no INVITE");
            break;
        }
        const std::size_t before = us.sink.count();
        const auto sent = std::chrono::steady_clock::now();
        callee.sendTo(us.port, answered(invite, callee.port(), 40000));
        std::optional<std::chrono::steady_clock::time_point> arrived;
        const auto end = sent + std::chrono::seconds(5);
        while (!arrived && std::chrono::steady_clock::now() < end) {
            us.sink.waitForCount(us.sink.count() + 1, std::chrono::milliseconds(50));
            const auto types = us.sink.eventTypes();
            const auto times = us.sink.arrivals();
            for (std::size_t i = before; i < types.size() && i < times.size(); ++i)
                if (types[i] == SIP_EVENT_INVITE_ANSWERED) arrived = times[i];
        }
        if (!arrived) {
            state.SkipWithError("no event 6");
            break;
        }
        latencyMs.push_back(std::chrono::duration<double, std::milli>(*arrived - sent).count());
        us.core->terminateCall(SessionId{sessionId});
        const std::string bye = callee.receiveStarting("BYE ");
        if (!bye.empty()) callee.sendTo(us.port, halvero::test::answer(bye, "200 OK", "bench"));
    }
    state.counters["p50_ms"] = percentileMs(latencyMs, 0.50);
    state.counters["p99_ms"] = percentileMs(latencyMs, 0.99);
}
BENCHMARK(BM_AnsweredOnWireToEvent6)->Arg(0)->Arg(1)->ArgName("early_wake")->Iterations(200)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// CPU time of the whole process per second while a started core sits idle (no calls, no
// registration): the core thread's passes are the only work.
void BM_IdleCoreCpu(benchmark::State& state) {
    const bool wake = state.range(0) != 0;
    CallPeer us("alice", 5, [wake](auto& services) { earlyWake(services, wake); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // start-up work settles
    constexpr auto kIdle = std::chrono::seconds(2);
    double cpuSec = 0;
    int rounds = 0;
    for (auto _ : state) {
        const double before = processCpuSec();
        std::this_thread::sleep_for(kIdle);
        cpuSec += processCpuSec() - before;
        ++rounds;
    }
    state.counters["cpu_ms_per_idle_s"] = rounds ? 1000.0 * cpuSec / (rounds * 2.0) : 0;
}
BENCHMARK(BM_IdleCoreCpu)->Arg(0)->Arg(1)->ArgName("early_wake")->Iterations(3)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// A STUN server that never answers: how long Halvero_call takes for the first call (it
// waits one query) and for the next (the server rests), and the longest the host's other
// thread waited for the core lock meanwhile.
void BM_SilentStunServerCallSetUp(benchmark::State& state) {
    halvero::test::StunResponder silent(halvero::test::StunResponder::Mode::Silent);
    halvero::test::RawPeer callee;  // never answers; the calls are cancelled
    const std::string target = "sip:bob@127.0.0.1:" + std::to_string(callee.port());
    double firstMs = 0, nextMs = 0, lockWaitMs = 0;
    int rounds = 0;
    for (auto _ : state) {
        CallPeer us("alice", 5, {}, silent.port());
        std::atomic<bool> calling{true};
        double longestWait = 0;
        std::thread window([&] {
            while (calling) {
                const auto start = std::chrono::steady_clock::now();
                { std::lock_guard lock(us.core->coreLock()); }
                longestWait = std::max(longestWait, std::chrono::duration<double, std::milli>(
                                                        std::chrono::steady_clock::now() - start).count());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        auto start = std::chrono::steady_clock::now();
        const int first = us.core->call(target, true);
        firstMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        calling = false;
        window.join();
        lockWaitMs = std::max(lockWaitMs, longestWait);
        start = std::chrono::steady_clock::now();
        const int next = us.core->call(target, true);
        nextMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        us.core->terminateCall(SessionId{first});
        us.core->terminateCall(SessionId{next});
        ++rounds;
    }
    state.counters["first_call_ms"] = rounds ? firstMs / rounds : 0;
    state.counters["next_call_ms"] = rounds ? nextMs / rounds : 0;
    state.counters["max_core_lock_wait_ms"] = lockWaitMs;
}
BENCHMARK(BM_SilentStunServerCallSetUp)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
