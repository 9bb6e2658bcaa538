// Instant messages, INFO tones and presence of a whole core on the real user agent,
// against sipp peers on 127.0.0.1.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/core/sip/calls_peer.h"
#include "tests/core/sip/seen_events.h"

namespace halvero::test {
namespace {

using Events = std::vector<int>;
using SessionId = HalveroCore::SessionId;
using namespace std::chrono_literals;

// The answer to a retransmitted copy is the stored answer again, which sipp would
// take for an unexpected message and abort on.
const std::vector<std::string> kCopiesAnswered = {"-default_behaviors", "all,-abortunexp"};

std::vector<std::string> plus(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

std::string target(const std::string& user, int port) {
    return "sip:" + user + "@127.0.0.1:" + std::to_string(port);
}

// Messages out:  us                      sipp
//   MESSAGE "plain"              -->   200 (no body)      <--   event 21, empty body
//   MESSAGE "secured"            -->   401                <--
//   MESSAGE (Authorization)      -->   200 "stored"       <--   event 21, "stored"
//   MESSAGE "nobody"             -->   404 Not Here       <--   event 20, 404, Not Here
//   target with CRLF: refused, nothing sent
TEST(PagerOut, AnswersBecomeSuccessOrFailureEvents) {
    CallPeer us;
    ASSERT_TRUE(us.started);
    SippProcess peer("messages_uas.xml", SippProcess::kAnyPort, {"-m", "3"});
    const int sippPort = peer.port();
    const std::string bob = target("bob", sippPort);
    ASSERT_TRUE(us.core->sendPagerMessage(bob.c_str(), "plain"));
    ASSERT_EQ(waitFor(us.sink, SIP_EVENT_MESSAGE_SEND_SUCCESS, 1).size(), 1u) << peer.output();
    ASSERT_TRUE(us.core->sendPagerMessage(bob.c_str(), "secured"));
    ASSERT_EQ(waitFor(us.sink, SIP_EVENT_MESSAGE_SEND_SUCCESS, 2).size(), 2u) << peer.output();
    ASSERT_TRUE(us.core->sendPagerMessage(bob.c_str(), "nobody"));
    ASSERT_EQ(waitFor(us.sink, SIP_EVENT_MESSAGE_SEND_FAILURE, 1).size(), 1u) << peer.output();
    EXPECT_FALSE(us.core->sendPagerMessage((bob + "\r\nX-Evil: 1").c_str(), "injected"));
    EXPECT_FALSE(us.core->sendPagerMessage(bob.c_str(), std::string(64 * 1024 + 1, 'x').c_str()));
    EXPECT_EQ(peer.wait(), 0) << peer.output() << peer.messages();

    const auto sent = seen(us.sink, SIP_EVENT_MESSAGE_SEND_SUCCESS);
    EXPECT_EQ(sent[0].body, "");
    EXPECT_EQ(sent[1].body, "stored\r\n");
    EXPECT_EQ(sent[0].remote, "alice@127.0.0.1:" + std::to_string(us.port));  // From: our account
    EXPECT_EQ(sent[0].local, "bob@127.0.0.1:" + std::to_string(sippPort));
    const auto failed = seen(us.sink, SIP_EVENT_MESSAGE_SEND_FAILURE);
    EXPECT_EQ(failed[0].statusCode, 404);
    EXPECT_EQ(failed[0].status, "Not Here");
    EXPECT_EQ(failed[0].body, "nobody");
    EXPECT_EQ(peer.messages().find("X-Evil"), std::string::npos);
}

// Messages in:   sipp                      us
//   MESSAGE "Grüße ✓"                 -->  200 <--   event 19
//   the same again (retransmission)   -->  200 <--   no second event
//   MESSAGE of 5,000 characters       -->  413 <--   no event
//   MESSAGE in an unknown dialog      -->  481 <--   no event
TEST(PagerIn, MessageRaisedOnceTooLongAndStrayRefused) {
    CallPeer us;
    ASSERT_TRUE(us.started);
    TempDir folder;
    std::ifstream in(std::string(HALVERO_SIP_SCENARIOS) + "/messages_uac.xml");
    std::string scenario((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    scenario.replace(scenario.find("BIG_BODY"), 8, std::string(5000, 'x'));
    const std::string path = folder / "messages_uac.xml";
    std::ofstream(path) << scenario;
    SippProcess peer(path, SippProcess::kAnyPort, plus({"127.0.0.1:" + std::to_string(us.port), "-s", "alice"}, kCopiesAnswered));
    EXPECT_EQ(peer.wait(), 0) << peer.output() << peer.messages();
    const auto arrived = waitFor(us.sink, SIP_EVENT_MESSAGE_ARRIVED, 1);
    std::this_thread::sleep_for(300ms);  // room for a wrong second event
    ASSERT_EQ(seen(us.sink, SIP_EVENT_MESSAGE_ARRIVED).size(), 1u);
    EXPECT_EQ(arrived[0].body, "Grüße ✓\r\n");
    EXPECT_EQ(arrived[0].remote.rfind("peer@127.0.0.1:", 0), 0u) << arrived[0].remote;
    EXPECT_EQ(arrived[0].local, "alice@127.0.0.1:" + std::to_string(us.port));
}

// INFO tones:    sipp                          us
//   INVITE -->  180, 200 <--  ACK -->
//   INFO Signal=5                         -->  200 <--   event 25
//   the same INFO again (retransmission)  -->  200 <--   no second event
//   MESSAGE within the call               -->  200 <--   no event
//   BYE -->  200 <--
TEST(InfoRetransmission, ToneRaisedOnceAndInCallMessageNotReported) {
    CallPeer us;
    ASSERT_TRUE(us.started);
    SippProcess peer("calls_uac_info_retransmitted.xml", SippProcess::kAnyPort,
                     plus({"127.0.0.1:" + std::to_string(us.port), "-s", "alice"}, kCopiesAnswered));
    ASSERT_EQ(us.waitForEvents(1), Events{SIP_EVENT_INVITE_INCOMING}) << peer.output();
    SIPCallbackCommand incoming;
    us.last(SIP_EVENT_INVITE_INCOMING, incoming);
    EXPECT_TRUE(us.core->answerCall(SessionId{incoming.sessionId}));
    EXPECT_EQ(peer.wait(), 0) << peer.output() << peer.messages();
    EXPECT_EQ(us.waitForEvents(3), (Events{3, 25, 8}));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(us.events(), (Events{3, 25, 8}));
    EXPECT_EQ(seen(us.sink, SIP_EVENT_DTMF_RECEIVED)[0].tone, 5);
}

// Watching:      us                          sipp (presentity)
//   SUBSCRIBE (Subject, Accept)      -->   200 <--
//   200                              -->   NOTIFY active, dm:note Busy <--    event 27 "Busy"
//   200                              -->   NOTIFY terminated, closed   <--    event 28
//   200                              -->   the same NOTIFY again       <--    no second event
TEST(PresenceWatcher, OnlineBusyThenOfflineOnce) {
    CallPeer us;
    ASSERT_TRUE(us.started);
    SippProcess peer("presence_notifier.xml", SippProcess::kAnyPort, kCopiesAnswered);
    const int sippPort = peer.port();
    EXPECT_FALSE(us.core->presenceSubscribeContact(target("bob", sippPort), "May I\r\nwatch?"));
    ASSERT_TRUE(us.core->presenceSubscribeContact(target("bob", sippPort), "May I watch?"));
    EXPECT_EQ(peer.wait(), 0) << peer.output() << peer.messages();
    const auto online = waitFor(us.sink, SIP_EVENT_PRESENCE_ONLINE, 1);
    ASSERT_EQ(online.size(), 1u);
    EXPECT_EQ(online[0].status, "Busy");
    EXPECT_EQ(online[0].remote, "bob@127.0.0.1:" + std::to_string(sippPort));
    const auto offline = waitFor(us.sink, SIP_EVENT_PRESENCE_OFFLINE, 1);
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(seen(us.sink, SIP_EVENT_PRESENCE_OFFLINE).size(), 1u);
    EXPECT_EQ(offline[0].remote, "bob@127.0.0.1:" + std::to_string(sippPort));
}

// Being watched: sipp (watcher)                 us
//   SUBSCRIBE presence (Subject)    -->   event 26 (no subject); host accepts
//   202, NOTIFY active              <--
//   NOTIFY active, open, "Busy"     <--   presenceOnline("Busy")
//   NOTIFY terminated, closed       <--   presenceOffline
//   refused:   SUBSCRIBE  -->  403 <--   (host rejects)
//   other:     SUBSCRIBE Event: dialog  -->  489 <--   no event
TEST(PresenceNotifier, AcceptedWatcherHearsOnlineAndOffline) {
    CallPeer us;
    ASSERT_TRUE(us.started);
    SippProcess peer("presence_watcher.xml", SippProcess::kAnyPort,
                     {"127.0.0.1:" + std::to_string(us.port), "-s", "alice"});
    const auto asked = waitFor(us.sink, SIP_EVENT_PRESENCE_SUBSCRIBE_REQUEST, 1);
    ASSERT_EQ(asked.size(), 1u) << peer.output();
    EXPECT_EQ(asked[0].remote.rfind("carol@127.0.0.1:", 0), 0u) << asked[0].remote;
    EXPECT_EQ(asked[0].subject, "");
    const int id = asked[0].subscriptionId;
    EXPECT_FALSE(us.core->presenceOnline(id, "Busy"));  // not accepted yet: nothing leaks
    EXPECT_TRUE(us.core->acceptPresenceSubscription(id));
    EXPECT_FALSE(us.core->presenceOnline(id, "Bu\nsy"));
    EXPECT_TRUE(us.core->presenceOnline(id, "Busy"));
    // A later state would stand in for one not yet sent; the watcher is to see both.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (peer.messages().find("<note>Busy</note>") == std::string::npos && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(us.core->presenceOffline(id));
    EXPECT_FALSE(us.core->presenceOnline(id, "gone"));  // the subscription has ended
    EXPECT_EQ(peer.wait(), 0) << peer.output() << peer.messages();

    SippProcess refused("presence_watcher_refused.xml", SippProcess::kAnyPort,
                        {"127.0.0.1:" + std::to_string(us.port), "-s", "alice"});
    const auto second = waitFor(us.sink, SIP_EVENT_PRESENCE_SUBSCRIBE_REQUEST, 2);
    ASSERT_EQ(second.size(), 2u) << refused.output();
    EXPECT_NE(second[1].subscriptionId, id);
    EXPECT_TRUE(us.core->rejectPresenceSubscription(second[1].subscriptionId));
    EXPECT_EQ(refused.wait(), 0) << refused.output() << refused.messages();

    SippProcess other("presence_watcher_bad_event.xml", SippProcess::kAnyPort,
                      {"127.0.0.1:" + std::to_string(us.port), "-s", "alice"});
    EXPECT_EQ(other.wait(), 0) << other.output() << other.messages();
    EXPECT_EQ(seen(us.sink, SIP_EVENT_PRESENCE_SUBSCRIBE_REQUEST).size(), 2u);
}

}  // namespace
}  // namespace halvero::test
