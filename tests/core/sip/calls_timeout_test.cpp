// INVITEs that nobody answers, left to the stack's INVITE time-out (64 x T1 = 32 s):
// the host learns of the call as failed, while a call it ended itself in the meantime
// stays ended and quiet.
#include <gtest/gtest.h>

#include "tests/core/sip/calls_peer.h"

namespace {

using halvero::test::CallPeer;
using halvero::test::SippProcess;
using SessionId = HalveroCore::SessionId;
using Events = std::vector<int>;

// Two calls to a callee that never answers:   us          sipp
//   ended by the host:   INVITE (retransmitted) -->   (no CANCEL without a response)
//   left alone:          INVITE (retransmitted) -->   ... time-out, event 7 (408)
// The ended call's INVITE goes first, so its own time-out comes first too and must
// raise nothing; sipp fails the run on anything but the INVITEs.
TEST(NoAnswer, LeftAloneTimesOutWhileEndedCallStaysQuiet) {
    CallPeer us;
    ASSERT_TRUE(us.started);
    SippProcess peer("calls_uas_never.xml", SippProcess::kAnyPort,
                     {"-m", "2", "-d", "36000", "-timeout", "60s"});
    const int sippPort = peer.port();
    const std::string callee = "sip:bob@127.0.0.1:" + std::to_string(sippPort);

    const int ended = us.core->call(callee, true);
    const int leftAlone = us.core->call(callee, true);
    ASSERT_GT(ended, 0);
    ASSERT_GT(leftAlone, 0);
    us.core->terminateCall(SessionId{ended});
    EXPECT_EQ(us.linesInUse(), 1);

    ASSERT_EQ(us.waitForEvents(1, std::chrono::seconds(45)), Events{SIP_EVENT_INVITE_FAILURE});
    SIPCallbackCommand failure;
    ASSERT_TRUE(us.last(SIP_EVENT_INVITE_FAILURE, failure));
    EXPECT_EQ(failure.sessionId, leftAlone);
    EXPECT_EQ(failure.statusCode, 408);
    EXPECT_STREQ(failure.statusText, "Request Timeout");
    EXPECT_EQ(us.linesInUse(), 0);

    EXPECT_EQ(peer.wait(std::chrono::seconds(60)), 0) << peer.output();
    EXPECT_EQ(us.events(), Events{SIP_EVENT_INVITE_FAILURE});
}

}  // namespace
