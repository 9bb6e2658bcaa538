// A REFER of ours that the transferee never answers: once the stack gives the request up
// (64 x T1, 32 s) the host hears the transfer failed (event 18) and the call stays.
#include <gtest/gtest.h>

#include "tests/core/sip/calls_peer.h"

namespace {

using halvero::test::CallPeer;
using halvero::test::SippProcess;
using SessionId = HalveroCore::SessionId;
using Events = std::vector<int>;

TEST(Transferor, UnansweredReferEndsInFailure) {
    CallPeer us;
    ASSERT_TRUE(us.started);
    SippProcess peer("calls_uas_transferee_silent.xml", SippProcess::kAnyPort, {"-timeout", "60s"});
    const int sippPort = peer.port();

    const int sessionId = us.core->call("sip:bob@127.0.0.1:" + std::to_string(sippPort), true);
    ASSERT_GT(sessionId, 0);
    const Events connected{SIP_EVENT_INVITE_TRYING, SIP_EVENT_INVITE_RINGING, SIP_EVENT_INVITE_ANSWERED};
    ASSERT_EQ(us.waitForEvents(connected.size()), connected) << peer.output();
    ASSERT_TRUE(us.core->refer(SessionId{sessionId}, "sip:carol@127.0.0.1:5999"));

    Events all = connected;
    all.push_back(SIP_EVENT_TRANSFER_FAILURE);
    EXPECT_EQ(us.waitForEvents(all.size(), std::chrono::seconds(45)), all) << peer.output();
    SIPCallbackCommand failure;
    ASSERT_TRUE(us.last(SIP_EVENT_TRANSFER_FAILURE, failure));
    EXPECT_EQ(failure.sessionId, sessionId);
    EXPECT_EQ(failure.statusCode, 408);
    EXPECT_EQ(us.linesInUse(), 1) << "the call is still there to be taken back";
    us.core->terminateCall(SessionId{sessionId});
    EXPECT_EQ(peer.wait(std::chrono::seconds(10)), 0) << peer.output();
}

}  // namespace
