// Transfers of a whole core on the real user agent against sipp peers on 127.0.0.1:
// what goes over the wire (sipp checks it) and which events the host gets.
#include <gtest/gtest.h>

#include "core/sip/transfers.h"
#include "tests/core/sip/calls_peer.h"

namespace {

using halvero::test::CallPeer;
using halvero::test::SippProcess;
using halvero::test::freeUdpPort;
using SessionId = HalveroCore::SessionId;
using Events = std::vector<int>;

// We are the transferor: a call to sipp, then our REFER to carol.
//   taken:   REFER --> 202 <--; forged NOTIFYs (other tag, other id, out of dialog) get
//            481, one without a sipfrag 400; sipfrags 100, 180, 183, 486 and a
//            terminating 200 give one event each, and the 200 ends the call (our BYE)
//   refused: REFER --> 403 <--: event 18; the call stays until we end it
struct AsTransferor {
    const char* scenario;
    Events afterRefer;
    bool callStays;
};

class Transferor : public ::testing::TestWithParam<AsTransferor> {};

TEST_P(Transferor, ProgressEventsFollowTheNotifies) {
    const AsTransferor& row = GetParam();
    CallPeer us;
    ASSERT_TRUE(us.started);
    const int sippPort = freeUdpPort();
    SippProcess peer(row.scenario, sippPort);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // sipp binds its port

    const int sessionId = us.core->call("sip:bob@127.0.0.1:" + std::to_string(sippPort), true);
    ASSERT_GT(sessionId, 0);
    const Events connected{SIP_EVENT_INVITE_TRYING, SIP_EVENT_INVITE_RINGING, SIP_EVENT_INVITE_ANSWERED};
    ASSERT_EQ(us.waitForEvents(connected.size()), connected) << peer.output();
    ASSERT_TRUE(us.core->refer(SessionId{sessionId}, "sip:carol@127.0.0.1:5999"));

    Events all = connected;
    all.insert(all.end(), row.afterRefer.begin(), row.afterRefer.end());
    EXPECT_EQ(us.waitForEvents(all.size()), all) << peer.output();
    if (row.callStays) {
        EXPECT_EQ(us.linesInUse(), 1);
        us.core->terminateCall(SessionId{sessionId});
    }
    EXPECT_EQ(peer.wait(), 0) << peer.output();
    EXPECT_EQ(us.events(), all);
    EXPECT_EQ(us.linesInUse(), 0);
    SIPCallbackCommand last;
    ASSERT_TRUE(us.last(row.afterRefer.back(), last));
    EXPECT_EQ(last.sessionId, sessionId);
}

INSTANTIATE_TEST_SUITE_P(
    Transfer, Transferor,
    ::testing::Values(
        AsTransferor{"calls_uas_transferee.xml",
                     {SIP_EVENT_TRANSFER_TRYING, SIP_EVENT_TRANSFER_RINGING, SIP_EVENT_TRANSFER_RINGING,
                      SIP_EVENT_TRANSFER_FAILURE, SIP_EVENT_TRANSFER_SUCCESS},
                     false},
        AsTransferor{"calls_uas_transferee_refuses.xml", {SIP_EVENT_TRANSFER_FAILURE}, true}));

// Attended: two calls to two sipp callees; the REFER on the first names the second for
// replacement (sipp checks the escaped Replaces and the tags' roles) and is refused.
TEST(Transferor, AttendedReferNamesTheOtherCall) {
    CallPeer us;
    ASSERT_TRUE(us.started);
    const int transfereePort = freeUdpPort();
    const int targetPort = freeUdpPort();
    SippProcess transferee("calls_uas_transferee_attended.xml", transfereePort);
    SippProcess target("calls_uas_answer.xml", targetPort);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // sipp binds its port

    const int first = us.core->call("sip:bob@127.0.0.1:" + std::to_string(transfereePort), true);
    ASSERT_GT(first, 0);
    const Events connected{SIP_EVENT_INVITE_TRYING, SIP_EVENT_INVITE_RINGING, SIP_EVENT_INVITE_ANSWERED};
    ASSERT_EQ(us.waitForEvents(3), connected) << transferee.output();
    const int second = us.core->call("sip:carol@127.0.0.1:" + std::to_string(targetPort), true);
    ASSERT_GT(second, 0);
    ASSERT_EQ(us.waitForEvents(6).size(), 6u) << target.output();
    ASSERT_TRUE(us.core->attendedRefer(SessionId{first}, SessionId{second}, "sip:carol@127.0.0.1:5999"));
    ASSERT_EQ(us.waitForEvents(7).size(), 7u) << transferee.output();
    EXPECT_EQ(us.events().back(), SIP_EVENT_TRANSFER_FAILURE);
    us.core->terminateCall(SessionId{first});
    us.core->terminateCall(SessionId{second});
    EXPECT_EQ(transferee.wait(), 0) << transferee.output();
    EXPECT_EQ(target.wait(), 0) << target.output();
}

TEST(ReplacesHeader, EscapedForTheUri) {
    EXPECT_EQ(halvero::sip::escapeUriHeaderValue("a1-b.c@host;to-tag=x y;from-tag=%z"),
              "a1-b.c%40host%3Bto-tag%3Dx%20y%3Bfrom-tag%3D%25z");
}

TEST(Transferor, SessionsItCannotReferAreRefused) {
    CallPeer us;
    ASSERT_TRUE(us.started);
    EXPECT_FALSE(us.core->refer(SessionId{1}, "sip:carol@127.0.0.1:5999"));
    EXPECT_FALSE(us.core->attendedRefer(SessionId{1}, SessionId{2}, "sip:carol@127.0.0.1:5999"));
}

}  // namespace
