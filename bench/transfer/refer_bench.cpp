// Time from a REFER arriving at a core to the INVITE it makes leaving for the target:
// a hand-played transferor calls the core, is answered, REFERs it to a hand-played
// target and takes the time until that target sees the INVITE. The target refuses it
// (486) and the transferor hangs up, so every iteration starts from an idle core. The
// same against baresip, in the same run, for comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>

#include "support/temp_dir.h"
#include "tests/core/media/adapters/baresip_peer.h"
#include "tests/core/sip/calls_peer.h"
#include "tests/core/sip/raw_peer.h"

namespace {

using halvero::test::CallPeer;
using halvero::test::RawPeer;
using halvero::test::answer;
using halvero::test::headerValue;
using halvero::test::okWithinDialog;
using halvero::test::peerRequest;
using halvero::test::toTagOf;
using SessionId = HalveroCore::SessionId;
using Events = std::vector<int>;

// Answers the core's NOTIFYs until the terminating one, so none is left retransmitting.
void drainNotifies(RawPeer& peer, int corePort) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
        const std::string message = peer.receive(std::chrono::milliseconds(50));
        if (message.rfind("NOTIFY ", 0) != 0) continue;
        peer.sendTo(corePort, okWithinDialog(message));
        if (headerValue(message, "Subscription-State").rfind("terminated", 0) == 0) return;
    }
}

// The side that is transferred: where it listens, how its host takes a call, and how
// to tell it is idle again.
struct Transferee {
    std::string uri;
    int port = 0;
    std::function<void()> answerIncoming;
    std::function<void()> awaitIdle;
};

// One call from the transferor, answered; a REFER to the target, timed until the INVITE
// arrives there; then the INVITE refused, the NOTIFYs answered and the call ended.
// Seconds, or -1 when no INVITE came.
double transferOnce(RawPeer& transferor, RawPeer& target, const Transferee& side, int round) {
    const std::string callId = "refer-bench-" + std::to_string(round);
    transferor.sendTo(side.port, peerRequest("INVITE", side.uri, transferor.port(), callId, {}, 1, {}, halvero::test::kRawPeerOffer));
    if (side.answerIncoming) side.answerIncoming();
    const std::string tag = toTagOf(transferor.receiveStarting("SIP/2.0 200"));
    transferor.sendTo(side.port, peerRequest("ACK", side.uri, transferor.port(), callId, tag, 1));
    const std::string referTo = "<sip:carol@127.0.0.1:" + std::to_string(target.port()) + ">";

    const auto start = std::chrono::steady_clock::now();
    transferor.sendTo(side.port, peerRequest("REFER", side.uri, transferor.port(), callId, tag, 2,
                                             "Refer-To: " + referTo + "\r\n"));
    const std::string invite = target.receiveStarting("INVITE ");
    const double elapsedSec = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    if (invite.empty()) return -1;
    target.sendTo(side.port, answer(invite, "486 Busy Here", "target" + std::to_string(round)));
    drainNotifies(transferor, side.port);
    transferor.sendTo(side.port, peerRequest("BYE", side.uri, transferor.port(), callId, tag, 3));
    transferor.receiveStarting("SIP/2.0 200");
    if (side.awaitIdle) side.awaitIdle();
    return elapsedSec;
}

void runTransfers(benchmark::State& state, const Transferee& side) {
    RawPeer transferor;
    RawPeer target;
    int round = 0;
    for (auto _ : state) {
        const double elapsedSec = transferOnce(transferor, target, side, ++round);
        if (elapsedSec < 0) {
            state.SkipWithError("no INVITE reached the target");
            break;
        }
        state.SetIterationTime(elapsedSec);
    }
}

void BM_ReferToInviteCore(benchmark::State& state) {
    CallPeer us("alice", 5);
    Transferee side;
    side.uri = us.uri("alice");
    side.port = us.port;
    std::size_t calls = 0;
    side.answerIncoming = [&us, &calls] {
        ++calls;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            const Events all = us.events();
            if (std::size_t(std::count(all.begin(), all.end(), SIP_EVENT_INVITE_INCOMING)) >= calls) break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        SIPCallbackCommand incoming;
        if (us.last(SIP_EVENT_INVITE_INCOMING, incoming)) us.core->answerCall(SessionId{incoming.sessionId});
    };
    side.awaitIdle = [&us] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (us.linesInUse() != 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    runTransfers(state, side);
}

// baresip answers by itself and follows a REFER by itself.
void BM_ReferToInviteBaresip(benchmark::State& state) {
    if (!halvero::test::programExists("baresip")) {
        state.SkipWithError("baresip not installed");
        return;
    }
    halvero::test::TempDir folder;
    halvero::test::BaresipOptions options;
    options.sipPort = halvero::test::freeUdpPort();
    options.rtpFirstPort = 42000;
    options.toneSeconds = 60;
    halvero::test::BaresipPeer bob(folder.path(), options);
    if (!bob.process().waitForOutput("baresip is ready", std::chrono::seconds(10))) {
        state.SkipWithError("baresip did not start");
        return;
    }
    Transferee side;
    side.uri = "sip:bob@127.0.0.1:" + std::to_string(options.sipPort);
    side.port = options.sipPort;
    runTransfers(state, side);
}

}  // namespace

BENCHMARK(BM_ReferToInviteCore)->Iterations(50)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferToInviteBaresip)->Iterations(50)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
