// Transfers of a whole core on the real user agent against sipp peers on 127.0.0.1:
// what goes over the wire (sipp checks it) and which events the host gets.
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "core/sip/transfers.h"
#include "tests/core/sip/calls_peer.h"
#include "tests/core/sip/raw_peer.h"

namespace {

using halvero::test::CallPeer;
using halvero::test::SippProcess;
using halvero::test::freeUdpPort;
using SessionId = HalveroCore::SessionId;
using Events = std::vector<int>;

// We are the transferor: a call to sipp, then our REFER to carol.
//   taken:   REFER --> 202 <-- (its trace, event 22, once); forged NOTIFYs (other tag,
//            other id, out of dialog) get 481, one without a sipfrag 400; sipfrags 100,
//            180, 183, 486 and a terminating 200 give one event each, and the 200 ends
//            the call (our BYE)
//   refused: REFER --> 403 <--: event 18; the call stays until we end it
struct AsTransferor {
    const char* scenario;
    Events afterRefer;
    bool callStays;
    int acceptedTraces;  // event 22 with the 2xx to our REFER
};

// The message traces (event 22) of answers to a REFER with the given status code.
int referAnswerTraces(const CallPeer& peer, int statusCode) {
    int found = 0;
    const std::string status = "SIP/2.0 " + std::to_string(statusCode) + " ";
    for (std::size_t i = 0; i < peer.sink.count(); ++i) {
        peer.sink.inspect(i, [&](const SIPCallbackCommand& r) {
            if (r.eventType != SIP_EVENT_SIP_MESSAGE_RECEIVED || !r.sipMessage) return;
            const std::string text = r.sipMessage;
            if (text.rfind(status, 0) == 0 && text.find(" REFER\r\n") != std::string::npos) ++found;
        });
    }
    return found;
}

// Counts Core::onReferAccepted, which HalveroCore leaves as Core has it.
class AcceptanceCountingCore : public HalveroCore {
public:
    using HalveroCore::HalveroCore;
    void onReferAccepted(int dialogKey) override {
        ++accepted;
        HalveroCore::onReferAccepted(dialogKey);
    }
    std::atomic<int> accepted{0};
};

class Transferor : public ::testing::TestWithParam<AsTransferor> {};

TEST_P(Transferor, ProgressEventsFollowTheNotifies) {
    const AsTransferor& row = GetParam();
    AcceptanceCountingCore* counting = nullptr;
    CallPeer us("alice", 5, {}, 0, "127.0.0.1", [&](const halvero::api::CoreServices& services) {
        auto core = std::make_unique<AcceptanceCountingCore>(services);
        counting = core.get();
        return std::unique_ptr<HalveroCore>(std::move(core));
    });
    ASSERT_TRUE(us.started);
    SippProcess peer(row.scenario, SippProcess::kAnyPort);
    const int sippPort = peer.port();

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
    EXPECT_EQ(referAnswerTraces(us, 202), row.acceptedTraces);
    EXPECT_EQ(counting->accepted, row.acceptedTraces);
}

INSTANTIATE_TEST_SUITE_P(
    Transfer, Transferor,
    ::testing::Values(
        AsTransferor{"calls_uas_transferee.xml",
                     {SIP_EVENT_TRANSFER_TRYING, SIP_EVENT_TRANSFER_RINGING, SIP_EVENT_TRANSFER_RINGING,
                      SIP_EVENT_TRANSFER_FAILURE, SIP_EVENT_TRANSFER_SUCCESS},
                     false, 1},
        AsTransferor{"calls_uas_transferee_refuses.xml", {SIP_EVENT_TRANSFER_FAILURE}, true, 0}));

// Attended: two calls to two sipp callees; the REFER on the first names the second for
// replacement (sipp checks the escaped Replaces and the tags' roles) and is refused.
TEST(Transferor, AttendedReferNamesTheOtherCall) {
    CallPeer us;
    ASSERT_TRUE(us.started);
    SippProcess transferee("calls_uas_transferee_attended.xml", SippProcess::kAnyPort);
    SippProcess target("calls_uas_answer.xml", SippProcess::kAnyPort);
    const int transfereePort = transferee.port();
    const int targetPort = target.port();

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

// We are the transferee:  sipp (transferor)          us                     sipp (target)
//   INVITE --> 200 <-- ACK -->; REFER --> 202 <--, NOTIFY 100 <--;
//   our INVITE (Referred-By: the transferor) --> 180, 200;
//   NOTIFY 180 <--, NOTIFY 200 (terminated) <--; the transferor hangs up its call.
TEST(Transferee, FollowsAReferAndReportsTheNewCall) {
    CallPeer us;
    ASSERT_TRUE(us.started);
    SippProcess target("calls_uas_transfer_target.xml", SippProcess::kAnyPort);
    const int targetPort = target.port();
    SippProcess transferor("calls_uac_transferor.xml", SippProcess::kAnyPort,
                           {"127.0.0.1:" + std::to_string(us.port), "-s", "alice", "-key", "refer_to",
                            "sip:carol@127.0.0.1:" + std::to_string(targetPort)});
    ASSERT_EQ(us.waitForEvents(1), Events{SIP_EVENT_INVITE_INCOMING}) << transferor.output();
    SIPCallbackCommand incoming;
    ASSERT_TRUE(us.last(SIP_EVENT_INVITE_INCOMING, incoming));
    ASSERT_TRUE(us.core->answerCall(SessionId{incoming.sessionId}));

    EXPECT_EQ(transferor.wait(), 0) << transferor.output();
    const Events expected{SIP_EVENT_INVITE_INCOMING, SIP_EVENT_TRANSFER_TRYING, SIP_EVENT_TRANSFER_RINGING,
                          SIP_EVENT_TRANSFER_ANSWERED};
    ASSERT_EQ(us.waitForEvents(expected.size()), expected) << target.output();
    SIPCallbackCommand answered;
    ASSERT_TRUE(us.last(SIP_EVENT_TRANSFER_ANSWERED, answered));
    EXPECT_EQ(answered.sessionId, incoming.sessionId) << "the new call takes the old one's place";
    EXPECT_EQ(us.linesInUse(), 1);
    us.core->terminateCall(SessionId{incoming.sessionId});
    EXPECT_EQ(target.wait(), 0) << target.output();
    EXPECT_EQ(us.linesInUse(), 0);
}

// A REFER that arrives again (a retransmission, before and after the host took the first
// one up) is answered as the first was and makes no second INVITE; a new REFER while
// that INVITE is under way gets 491. Hand-played peers, so that every copy surely goes
// out whatever the answer's timing.
TEST(Transferee, OneInvitePerTransfer) {
    using halvero::test::RawPeer;
    using halvero::test::peerRequest;
    using halvero::test::toTagOf;
    CallPeer us;
    ASSERT_TRUE(us.started);
    RawPeer transferor;
    RawPeer target;
    const std::string core = us.uri("alice");
    transferor.sendTo(us.port, peerRequest("INVITE", core, transferor.port(), "retransmitted", {}, 1, {}, halvero::test::kRawPeerOffer));
    ASSERT_EQ(us.waitForEvents(1), Events{SIP_EVENT_INVITE_INCOMING});
    SIPCallbackCommand incoming;
    ASSERT_TRUE(us.last(SIP_EVENT_INVITE_INCOMING, incoming));
    ASSERT_TRUE(us.core->answerCall(SessionId{incoming.sessionId}));
    const std::string tag = toTagOf(transferor.receiveStarting("SIP/2.0 200"));
    ASSERT_FALSE(tag.empty());
    transferor.sendTo(us.port, peerRequest("ACK", core, transferor.port(), "retransmitted", tag, 1));

    const std::string refer = peerRequest("REFER", core, transferor.port(), "retransmitted", tag, 2,
                                          "Refer-To: <sip:carol@127.0.0.1:" + std::to_string(target.port()) + ">\r\n");
    transferor.sendTo(us.port, refer);
    transferor.sendTo(us.port, refer);
    const std::string invite = target.receiveStarting("INVITE ");
    ASSERT_FALSE(invite.empty());
    transferor.sendTo(us.port, refer);
    std::set<std::string> invitations{halvero::test::headerValue(invite, "Call-ID")};
    int accepted = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < end) {
        if (transferor.receive(std::chrono::milliseconds(20)).rfind("SIP/2.0 202", 0) == 0) ++accepted;
        // libre sends its INVITE again while the target says nothing: the same Call-ID.
        const std::string atTarget = target.receive(std::chrono::milliseconds(1));
        if (atTarget.rfind("INVITE ", 0) == 0) invitations.insert(halvero::test::headerValue(atTarget, "Call-ID"));
    }
    EXPECT_EQ(invitations.size(), 1u);

    transferor.sendTo(us.port, peerRequest("REFER", core, transferor.port(), "retransmitted", tag, 3,
                                           "Refer-To: <sip:dave@127.0.0.1:5999>\r\n"));
    EXPECT_FALSE(transferor.receiveStarting("SIP/2.0 491").empty());
    EXPECT_GE(accepted, 1);
    EXPECT_EQ(us.events(), (Events{SIP_EVENT_INVITE_INCOMING, SIP_EVENT_TRANSFER_TRYING}));
    EXPECT_EQ(us.linesInUse(), 2);
}

// A Refer-To we must not follow gets 400; the host never hears of it and no line is
// taken, and the call goes on until the transferor hangs up.
class UnfitReferTo : public ::testing::TestWithParam<const char*> {};

TEST_P(UnfitReferTo, IsRefusedWithoutALine) {
    CallPeer us;
    ASSERT_TRUE(us.started);
    SippProcess transferor("calls_uac_transferor_unfit.xml", SippProcess::kAnyPort,
                           {"127.0.0.1:" + std::to_string(us.port), "-s", "alice", "-key", "refer_to",
                            GetParam()});
    ASSERT_EQ(us.waitForEvents(1), Events{SIP_EVENT_INVITE_INCOMING}) << transferor.output();
    SIPCallbackCommand incoming;
    ASSERT_TRUE(us.last(SIP_EVENT_INVITE_INCOMING, incoming));
    ASSERT_TRUE(us.core->answerCall(SessionId{incoming.sessionId}));
    EXPECT_EQ(transferor.wait(), 0) << transferor.output();
    const Events expected{SIP_EVENT_INVITE_INCOMING, SIP_EVENT_INVITE_CLOSED};
    EXPECT_EQ(us.waitForEvents(expected.size()), expected);
    EXPECT_EQ(us.linesInUse(), 0);
}

INSTANTIATE_TEST_SUITE_P(Transfer, UnfitReferTo,
                         ::testing::Values("<sip:carol@127.0.0.1:5999?Route=%3Csip:proxy@127.0.0.1%3E>",
                                           "<sip:carol@127.0.0.1:5999?Replaces=a%0D%0AVia:%20x>",
                                           "<sip:carol@127.0.0.1:5999;method=BYE>",
                                           "<tel:+15551234>"));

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
