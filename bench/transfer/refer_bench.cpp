// Time from a REFER arriving at a core to the INVITE it makes leaving for the target:
// a hand-played transferor calls the core, is answered, REFERs it to a hand-played
// target and takes the time until that target sees the INVITE. The target refuses it
// (486) and the transferor hangs up, so every iteration starts from an idle core.
#include <benchmark/benchmark.h>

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

const std::string kOffer =
    "v=0\r\no=peer 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";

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

void BM_ReferToInvite(benchmark::State& state) {
    CallPeer us("alice", 5);
    RawPeer transferor;
    RawPeer target;
    const std::string core = us.uri("alice");
    const std::string referTo = "<sip:carol@127.0.0.1:" + std::to_string(target.port()) + ">";
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string callId = "refer-bench-" + std::to_string(++round);
        const std::size_t eventsBefore = us.events().size();
        transferor.sendTo(us.port, peerRequest("INVITE", core, transferor.port(), callId, {}, 1, {}, kOffer));
        us.waitForEvents(eventsBefore + 1);
        SIPCallbackCommand incoming;
        us.last(SIP_EVENT_INVITE_INCOMING, incoming);
        us.core->answerCall(SessionId{incoming.sessionId});
        const std::string ok = transferor.receiveStarting("SIP/2.0 200");
        const std::string tag = toTagOf(ok);
        transferor.sendTo(us.port, peerRequest("ACK", core, transferor.port(), callId, tag, 1));
        state.ResumeTiming();

        transferor.sendTo(us.port, peerRequest("REFER", core, transferor.port(), callId, tag, 2,
                                               "Refer-To: " + referTo + "\r\n"));
        const std::string invite = target.receiveStarting("INVITE ");

        state.PauseTiming();
        if (invite.empty()) {
            state.SkipWithError("no INVITE reached the target");
            break;
        }
        target.sendTo(us.port, answer(invite, "486 Busy Here", "target" + std::to_string(round)));
        drainNotifies(transferor, us.port);
        transferor.sendTo(us.port, peerRequest("BYE", core, transferor.port(), callId, tag, 3));
        transferor.receiveStarting("SIP/2.0 200");
        const auto idle = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (us.linesInUse() != 0 && std::chrono::steady_clock::now() < idle)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(BM_ReferToInvite)->Iterations(50)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
