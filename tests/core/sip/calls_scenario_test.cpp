// Calls of a whole core on the real user agent against sipp peers on 127.0.0.1: what
// goes over the wire (sipp checks it) and which events the host gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/core/sip/calls_peer.h"

namespace {

using halvero::test::CallPeer;
using halvero::test::SippProcess;
using halvero::test::freeUdpPort;
using SessionId = HalveroCore::SessionId;
using Events = std::vector<int>;

std::string target(const std::string& user, int port) {
    return "sip:" + user + "@127.0.0.1:" + std::to_string(port);
}

// Outgoing calls:      us            sipp
//   answered:   INVITE -->  100, 180, 200 <--  ACK -->  BYE <-> 200
//   busy:       INVITE -->  100, 486 <--  ACK -->
//   cancelled:  INVITE -->  180 <--  CANCEL -->  200, 487 <--  ACK -->
//   silent:     INVITE -->  (CANCEL waits)  180 <--  CANCEL -->  200, 487 <--  ACK -->
//   never:      INVITE -->  (no response, so no CANCEL may go; the line is free at once)
//   bad answer: INVITE -->  180, 200 (no description) <--  ACK, BYE -->
struct Outgoing {
    const char* scenario;
    bool weHangUp;  // we end the call once these events have arrived
    Events beforeHangUp;
    Events all;
    int lastStatus;
    const char* lastText;
};

class OutgoingCall : public ::testing::TestWithParam<Outgoing> {};

TEST_P(OutgoingCall, EventsFollowTheDialog) {
    const Outgoing& row = GetParam();
    CallPeer us;
    ASSERT_TRUE(us.started);
    SippProcess peer(row.scenario, SippProcess::kAnyPort);
    const int sippPort = peer.port();

    const int sessionId = us.core->call(target("bob", sippPort), true);
    ASSERT_GT(sessionId, 0);
    if (row.weHangUp) {
        EXPECT_EQ(us.waitForEvents(row.beforeHangUp.size()), row.beforeHangUp);
        us.core->terminateCall(SessionId{sessionId});
    }
    EXPECT_EQ(peer.wait(), 0) << peer.output();
    EXPECT_EQ(us.waitForEvents(row.all.size()), row.all);
    EXPECT_EQ(us.linesInUse(), 0);
    if (row.all.empty()) return;
    SIPCallbackCommand last;
    ASSERT_TRUE(us.last(row.all.back(), last));
    EXPECT_EQ(last.sessionId, sessionId);
    EXPECT_EQ(last.statusCode, row.lastStatus);
    EXPECT_STREQ(last.statusText, row.lastText);
    EXPECT_EQ(us.linesInUse(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, OutgoingCall,
    ::testing::Values(
        Outgoing{"calls_uas_answer.xml", true, {4, 5, 6}, {4, 5, 6}, 200, "Call established"},
        Outgoing{"calls_uas_hang_up.xml", false, {}, {4, 5, 6, 8}, 0, "PeerEnded"},
        Outgoing{"calls_uas_busy.xml", false, {}, {7}, 486, "Busy Here"},
        Outgoing{"calls_uas_ring.xml", true, {4, 5}, {4, 5}, 0, ""},
        // Robustness: CANCEL before any response, a callee that never answers, an
        // unusable answer.
        Outgoing{"calls_uas_silent.xml", true, {}, {}, 0, ""},
        Outgoing{"calls_uas_never.xml", true, {}, {}, 0, ""},
        Outgoing{"calls_uas_bad_answer.xml", false, {}, {4, 5, 7}, 488, "Not Acceptable Here"}));

// Incoming calls:        sipp            us
//   answered:   INVITE (offer) -->  180, event 3;  200 (answer) <--  ACK, BYE -->
//   refused:    INVITE (offer) -->  180;  486 <--
//   late offer: INVITE (no SDP) --> 180;  200 (our offer) <--  ACK (answer) -->
//   late offer, a description past the INVITE's "Content-Length: 0": the same
//   held:       ... re-INVITE (0.0.0.0, sendonly) --> 200 <--, re-INVITE --> 200 <--
//   forwarded:  INVITE --> 302 (Contact: carol) <--
//   malformed:  INVITE (no description) --> 488 <--
//   BYE early:  INVITE --> 180 <--  BYE (in place of CANCEL) --> 200, 487 <--
//   Replaces naming no call of ours: an ordinary incoming call
//   re-offer:   ... re-INVITE (PCMA, new port) --> 200 (answer) <--  event 9
//   offer request: ... re-INVITE (no SDP) --> 200 (our offer) <--  ACK (answer) -->  event 6
enum class Host { Answers, RefusesBusy, Waits };

struct Incoming {
    const char* scenario;
    Host host;
    Events events;
    const char* codec;  // of event 3
};

class IncomingCall : public ::testing::TestWithParam<Incoming> {};

TEST_P(IncomingCall, EventsFollowTheDialog) {
    const Incoming& row = GetParam();
    CallPeer us;
    ASSERT_TRUE(us.started);
    us.core->enableCallForwarding(0, row.events == Events{10} ? "sip:carol@127.0.0.1:5999" : "");
    SippProcess peer(row.scenario, SippProcess::kAnyPort,
                     {"127.0.0.1:" + std::to_string(us.port), "-s", "alice"});
    const int sippPort = peer.port();
    if (row.host != Host::Waits) {
        ASSERT_EQ(us.waitForEvents(1), Events{SIP_EVENT_INVITE_INCOMING}) << peer.output();
        SIPCallbackCommand incoming;
        us.last(SIP_EVENT_INVITE_INCOMING, incoming);
        EXPECT_STREQ(incoming.remoteParty, ("peer@127.0.0.1:" + std::to_string(sippPort)).c_str());
        EXPECT_STREQ(incoming.localParty, ("alice@127.0.0.1:" + std::to_string(us.port)).c_str());
        EXPECT_STREQ(incoming.audioCodecName, row.codec);
        if (row.host == Host::Answers) {
            EXPECT_TRUE(us.core->answerCall(SessionId{incoming.sessionId}));
        } else {
            us.core->rejectCall(SessionId{incoming.sessionId}, 486, "Busy Here");
        }
    }
    EXPECT_EQ(peer.wait(), 0) << peer.output();
    EXPECT_EQ(us.waitForEvents(row.events.size()), row.events);
    EXPECT_EQ(us.linesInUse(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, IncomingCall,
    ::testing::Values(Incoming{"calls_uac_answered.xml", Host::Answers, {3, 8}, "PCMU"},
                      Incoming{"calls_uac_rejected.xml", Host::RefusesBusy, {3}, "PCMU"},
                      Incoming{"calls_uac_late.xml", Host::Answers, {3, 8}, ""},
                      Incoming{"calls_uac_late_trailing_offer.xml", Host::Answers, {3, 8}, ""},
                      Incoming{"calls_uac_hold.xml", Host::Answers, {3, 11, 12, 8}, "PCMU"},
                      Incoming{"calls_uac_forwarded.xml", Host::Waits, {10}, ""},
                      Incoming{"calls_uac_malformed.xml", Host::Waits, {}, ""},
                      Incoming{"calls_uac_bye_early.xml", Host::Waits, {3, 8}, ""},
                      Incoming{"calls_uac_replaces_unknown.xml", Host::RefusesBusy, {3}, "PCMU"},
                      Incoming{"calls_uac_reoffer.xml", Host::Answers, {3, 9, 8}, "PCMU"},
                      Incoming{"calls_uac_offer_request.xml", Host::Answers, {3, 6, 8}, "PCMU"}));

// Hold by us:        us                          sipp
//   re-INVITE (hold offer)  -->   200 <--   (or first 491, and libre's retry)
//   re-INVITE (resume)      -->   200 <--
// Our own hold raises no event; the line follows each answer.
class OurHold : public ::testing::TestWithParam<const char*> {};

TEST_P(OurHold, HoldAndResumeGoOutAsReinvites) {
    CallPeer us;
    ASSERT_TRUE(us.started);
    SippProcess peer(GetParam(), SippProcess::kAnyPort);
    const int sippPort = peer.port();
    const int sessionId = us.core->call(target("bob", sippPort), true);
    ASSERT_EQ(us.waitForEvents(3), (Events{4, 5, 6})) << peer.output();
    const auto answered = [&](int state) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (us.core->line(0).getHoldAnswerState() != state && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return us.core->line(0).getHoldAnswerState() == state;
    };
    ASSERT_TRUE(us.core->hold(SessionId{sessionId}));
    EXPECT_TRUE(answered(2)) << "the hold's answer arrived";
    ASSERT_TRUE(us.core->unHold(SessionId{sessionId}));
    EXPECT_TRUE(answered(0)) << "the resume's answer arrived";
    us.core->terminateCall(SessionId{sessionId});
    EXPECT_EQ(peer.wait(), 0) << peer.output();
    EXPECT_EQ(us.events(), (Events{4, 5, 6}));
}

INSTANTIATE_TEST_SUITE_P(Calls, OurHold, ::testing::Values("calls_uas_held.xml", "calls_uas_held_glare.xml"));

// Six callers at once on five lines: five ring, the sixth is refused with 503; the host
// then ends the five, and no line stays taken.
TEST(Lines, SixthCallerIsRefusedWhileFiveRing) {
    CallPeer us;
    ASSERT_TRUE(us.started);
    SippProcess callers("calls_uac_lines.xml", SippProcess::kAnyPort,
                        {"127.0.0.1:" + std::to_string(us.port), "-s", "alice", "-m", "6", "-l", "6", "-r", "50"});
    const auto invitesSeen = [&] {
        int seen = 0;
        for (std::size_t i = 0; i < us.sink.count(); ++i)
            us.sink.inspect(i, [&](const SIPCallbackCommand& r) {
                seen += r.eventType == SIP_EVENT_SIP_MESSAGE_RECEIVED && r.sipMessage &&
                        std::string(r.sipMessage).rfind("INVITE ", 0) == 0;
            });
        return seen;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (invitesSeen() < 6 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(us.waitForEvents(5), (Events{3, 3, 3, 3, 3}));
    EXPECT_EQ(us.linesInUse(), 5);
    for (int sessionId = 1; sessionId <= 5; ++sessionId) us.core->terminateCall(SessionId{sessionId});
    EXPECT_EQ(callers.wait(), 0) << callers.output();
    EXPECT_EQ(us.linesInUse(), 0);
    EXPECT_EQ(us.events().size(), 5u);
}

// A call to our own address: the INVITE comes back to us with the same Call-ID, and
// the two ends are two calls on two lines.
//   line 0: INVITE -->  line 1: 180, 200 (answer)  -->  line 0: ACK, BYE  -->  line 1
TEST(Lines, CallToOurOwnAddressIsTwoCalls) {
    CallPeer us;
    ASSERT_TRUE(us.started);
    const int outgoing = us.core->call(us.uri("alice"), true);
    ASSERT_GT(outgoing, 0);
    const auto has = [&](int type) {
        const auto seen = us.events();
        return std::find(seen.begin(), seen.end(), type) != seen.end();
    };
    const auto waitFor = [&](int type) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!has(type) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return has(type);
    };
    ASSERT_TRUE(waitFor(SIP_EVENT_INVITE_INCOMING));
    SIPCallbackCommand incoming;
    ASSERT_TRUE(us.last(SIP_EVENT_INVITE_INCOMING, incoming));
    EXPECT_NE(incoming.sessionId, outgoing);
    EXPECT_EQ(us.linesInUse(), 2);
    EXPECT_TRUE(us.core->answerCall(SessionId{incoming.sessionId}));
    ASSERT_TRUE(waitFor(SIP_EVENT_INVITE_ANSWERED));
    SIPCallbackCommand answered;
    us.last(SIP_EVENT_INVITE_ANSWERED, answered);
    EXPECT_EQ(answered.sessionId, outgoing);
    us.core->terminateCall(SessionId{outgoing});
    ASSERT_TRUE(waitFor(SIP_EVENT_INVITE_CLOSED));
    SIPCallbackCommand closed;
    us.last(SIP_EVENT_INVITE_CLOSED, closed);
    EXPECT_EQ(closed.sessionId, incoming.sessionId);
    EXPECT_EQ(us.linesInUse(), 0);
}

// SIP INFO DTMF against sipp.
// Received:   sipp                      us
//   INVITE, ACK -->  INFO (dtmf-relay 5) -->  200, event 25 tone 5  <--
//   INFO (# lower case) --> 11;  SIGNAL=A, text/plain, Duration first, no body --> 200 only;
//   INFO (* with a charset) --> 10;  BYE -->
std::vector<int> tonesOf(const CallPeer& peer, int sessionId) {
    std::vector<int> tones;
    for (std::size_t i = 0; i < peer.sink.count(); ++i)
        peer.sink.inspect(i, [&](const SIPCallbackCommand& r) {
            if (r.eventType == SIP_EVENT_DTMF_RECEIVED && r.sessionId == sessionId) tones.push_back(r.dtmfTone);
        });
    return tones;
}

TEST(InfoDtmf, ReceivedDtmfRelayBodiesRaiseTheirTones) {
    CallPeer us;
    ASSERT_TRUE(us.started);
    SippProcess peer("calls_uac_info_dtmf.xml", SippProcess::kAnyPort, {"127.0.0.1:" + std::to_string(us.port), "-s", "alice"});
    ASSERT_EQ(us.waitForEvents(1), Events{SIP_EVENT_INVITE_INCOMING}) << peer.output();
    SIPCallbackCommand incoming;
    us.last(SIP_EVENT_INVITE_INCOMING, incoming);
    EXPECT_TRUE(us.core->answerCall(SessionId{incoming.sessionId}));
    EXPECT_EQ(peer.wait(), 0) << peer.output();
    EXPECT_EQ(us.waitForEvents(5), (Events{3, 25, 25, 25, 8}));
    EXPECT_EQ(tonesOf(us, incoming.sessionId), (std::vector<int>{5, 11, 10}));
}

// Sent:   us                         sipp
//   INVITE -->  180, 200 <--  ACK -->  INFO Signal=5, *, # (Duration=160) -->  200 <--  BYE -->
TEST(InfoDtmf, SentKeysGoOutAsDtmfRelayInfos) {
    CallPeer us;
    ASSERT_TRUE(us.started);
    us.core->enableDTMFOfInfo();
    SippProcess peer("calls_uas_info_dtmf.xml", SippProcess::kAnyPort);
    const int sippPort = peer.port();
    const int sessionId = us.core->call(target("bob", sippPort), true);
    ASSERT_GT(sessionId, 0);
    ASSERT_EQ(us.waitForEvents(3), (Events{4, 5, 6})) << peer.output();
    for (char key : {'5', '*', '#'}) us.core->sendDTMF(SessionId{sessionId}, key);
    us.core->sendDTMF(SessionId{sessionId + 7}, '1');  // no such call
    // The BYE goes once sipp has the three INFOs.
    const auto infosSeen = [&] {
        const std::string log = peer.messages();
        int seen = 0;
        for (std::size_t at = 0; (at = log.find("\r\nDuration=160\r\n", at)) != std::string::npos; ++at) ++seen;
        return seen;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (infosSeen() < 3 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    us.core->terminateCall(SessionId{sessionId});
    EXPECT_EQ(peer.wait(), 0) << peer.output();
    EXPECT_NE(peer.messages().find("\r\n\r\nSignal=*\r\nDuration=160\r\n"), std::string::npos) << peer.messages();
    EXPECT_EQ(us.events(), (Events{4, 5, 6}));
}

}  // namespace
