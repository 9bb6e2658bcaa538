// Transfers between three whole cores in one process, each on the real user agent:
// alice transfers her call with bob to carol, blind or after consulting carol.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/core/sip/calls_peer.h"

namespace {

using halvero::test::CallPeer;
using SessionId = HalveroCore::SessionId;
using Events = std::vector<int>;

// The transfer events (13 to 18) a core received, in order.
Events transferEvents(const CallPeer& peer) {
    Events all = peer.events();
    Events transfer;
    std::copy_if(all.begin(), all.end(), std::back_inserter(transfer), [](int type) {
        return type >= SIP_EVENT_TRANSFER_TRYING && type <= SIP_EVENT_TRANSFER_FAILURE;
    });
    return transfer;
}

struct Seen {
    int sessionId = 0;
    std::string remoteParty;
};

// Waits, bounded, until the core has seen the event type; its newest record then.
Seen awaitEvent(const CallPeer& peer, int type) {
    SIPCallbackCommand record;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!peer.last(type, record) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return {record.sessionId, record.remoteParty};
}

Events awaitTransferEvents(const CallPeer& peer, std::size_t count) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (transferEvents(peer).size() < count && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return transferEvents(peer);
}

// Waits, bounded, until none of the core's lines is in use.
void awaitNoLines(CallPeer& peer) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (peer.linesInUse() != 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// caller calls callee, the callee's host answers; the caller's session id.
int connect(CallPeer& caller, CallPeer& callee, const std::string& user) {
    const std::size_t before = callee.events().size();
    const int session = caller.core->call(callee.uri(user), true);
    if (session <= 0) return 0;
    callee.waitForEvents(before + 1);
    SIPCallbackCommand incoming;
    if (!callee.last(SIP_EVENT_INVITE_INCOMING, incoming)) return 0;
    callee.core->answerCall(SessionId{incoming.sessionId});
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        SIPCallbackCommand answered;
        if (caller.last(SIP_EVENT_INVITE_ANSWERED, answered) && answered.sessionId == session) return session;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

class ThreeCores : public ::testing::Test {
protected:
    CallPeer alice{"alice"};
    CallPeer bob{"bob"};
    CallPeer carol{"carol"};

    void SetUp() override {
        ASSERT_TRUE(alice.started && bob.started && carol.started);
        aliceToBob = connect(alice, bob, "bob");
        ASSERT_GT(aliceToBob, 0);
        bobFromAlice = awaitEvent(bob, SIP_EVENT_INVITE_INCOMING).sessionId;
    }

    int aliceToBob = 0;
    int bobFromAlice = 0;
};

// alice REFERs bob to carol; bob calls carol, who rings and answers. alice hears
// trying, ringing and success (and ends her call); bob's new call takes over the old
// call's session.
TEST_F(ThreeCores, BlindTransfer) {
    ASSERT_TRUE(alice.core->refer(SessionId{aliceToBob}, carol.uri("carol")));
    const Seen incoming = awaitEvent(carol, SIP_EVENT_INVITE_INCOMING);
    ASSERT_GT(incoming.sessionId, 0);
    EXPECT_EQ(incoming.remoteParty, "bob@127.0.0.1:" + std::to_string(bob.port));
    // Each provisional answer has its NOTIFY before carol's host answers.
    ASSERT_EQ(awaitTransferEvents(alice, 2),
              (Events{SIP_EVENT_TRANSFER_TRYING, SIP_EVENT_TRANSFER_RINGING}));
    ASSERT_TRUE(carol.core->answerCall(SessionId{incoming.sessionId}));

    EXPECT_EQ(awaitTransferEvents(alice, 3),
              (Events{SIP_EVENT_TRANSFER_TRYING, SIP_EVENT_TRANSFER_RINGING, SIP_EVENT_TRANSFER_SUCCESS}));
    EXPECT_EQ(awaitTransferEvents(bob, 3),
              (Events{SIP_EVENT_TRANSFER_TRYING, SIP_EVENT_TRANSFER_RINGING, SIP_EVENT_TRANSFER_ANSWERED}));
    EXPECT_EQ(awaitEvent(bob, SIP_EVENT_TRANSFER_ANSWERED).sessionId, bobFromAlice);
    awaitNoLines(alice);
    EXPECT_EQ(alice.linesInUse(), 0) << "alice's call ends with the transfer";
    EXPECT_EQ(bob.linesInUse(), 1);
    EXPECT_EQ(carol.linesInUse(), 1);

    // bob and carol now talk to each other: bob hanging up ends carol's call.
    bob.core->terminateCall(SessionId{bobFromAlice});
    awaitEvent(carol, SIP_EVENT_INVITE_CLOSED);
    EXPECT_EQ(carol.linesInUse(), 0);
}

// alice calls carol, then REFERs bob to carol naming that call for replacement: carol
// takes bob's INVITE (it names alice, her peer, as referrer) in place of alice's call
// and answers it herself, without an event to her host.
TEST_F(ThreeCores, AttendedTransferReplacesTheConsultation) {
    const int aliceToCarol = connect(alice, carol, "carol");
    ASSERT_GT(aliceToCarol, 0);
    const int carolFromAlice = awaitEvent(carol, SIP_EVENT_INVITE_INCOMING).sessionId;
    const std::size_t carolEventsBefore = carol.events().size();
    ASSERT_TRUE(alice.core->attendedRefer(SessionId{aliceToBob}, SessionId{aliceToCarol}, carol.uri("carol")));

    // carol's 180 and 200 follow each other at once: a NOTIFY still unanswered when the
    // next state comes carries only the newer one, so alice may not hear the ringing.
    awaitEvent(alice, SIP_EVENT_TRANSFER_SUCCESS);
    const Events heard = transferEvents(alice);
    EXPECT_TRUE(heard == (Events{SIP_EVENT_TRANSFER_TRYING, SIP_EVENT_TRANSFER_SUCCESS}) ||
                heard == (Events{SIP_EVENT_TRANSFER_TRYING, SIP_EVENT_TRANSFER_RINGING,
                                 SIP_EVENT_TRANSFER_SUCCESS}))
        << ::testing::PrintToString(heard);
    EXPECT_EQ(awaitTransferEvents(bob, 3),
              (Events{SIP_EVENT_TRANSFER_TRYING, SIP_EVENT_TRANSFER_RINGING, SIP_EVENT_TRANSFER_ANSWERED}));
    EXPECT_EQ(awaitEvent(bob, SIP_EVENT_TRANSFER_ANSWERED).sessionId, bobFromAlice);
    awaitNoLines(alice);
    EXPECT_EQ(alice.linesInUse(), 0) << "both of alice's calls end";
    EXPECT_EQ(carol.linesInUse(), 1) << "carol's call with alice became her call with bob";
    EXPECT_EQ(carol.events().size(), carolEventsBefore) << "the replacement rings nobody";

    bob.core->terminateCall(SessionId{bobFromAlice});
    const Seen closed = awaitEvent(carol, SIP_EVENT_INVITE_CLOSED);
    EXPECT_EQ(closed.sessionId, carolFromAlice) << "the replacing call keeps the replaced call's session";
    EXPECT_EQ(carol.linesInUse(), 0);
}

}  // namespace
