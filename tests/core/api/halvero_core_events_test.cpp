// The records the facade builds for the agent's registration, message, presence,
// message-waiting and trace events.
#include <gtest/gtest.h>

#include <functional>

#include "tests/core/api/core_harness.h"

namespace {

using halvero::test::CoreHarness;

// Each row starts its own core, raises one agent event and checks the one record it yields, so no
// row sees another's events. Besides plain field mapping, the rows cover text that does not fit: a
// body of 5000 characters becomes null, a reason of 512 gives way to a fixed text, and a remote
// party of 512 becomes an empty string. In all three cases the record is still raised.
TEST(CoreEvents, BuildRecordsWithTheirFields) {
    // Declared ahead of the table because one raise lambda captures it by reference and runs
    // later, in the loop.
    const std::string longReason(512, 'r');
    const struct {
        const char* scenario;
        std::function<void(HalveroCore&)> raise;
        std::function<void(const SIPCallbackCommand&)> check;
    } cases[] = {
        {"message arrived",
         [](HalveroCore& c) { c.onPagerMessage("bob@example.com", "alice@example.com", "hello"); },
         [](const SIPCallbackCommand& r) {
             EXPECT_EQ(r.eventType, SIP_EVENT_MESSAGE_ARRIVED);
             EXPECT_STREQ(r.statusText, "Message Arrived");
             EXPECT_STREQ(r.remoteParty, "bob@example.com");
             EXPECT_STREQ(r.localParty, "alice@example.com");
             // A fatal assertion returns only from this lambda, so the loop still goes on to the
             // next row.
             ASSERT_NE(r.messageBody, nullptr);
             EXPECT_STREQ(r.messageBody, "hello");
         }},
        {"message body over 4095 characters",
         [](HalveroCore& c) { c.onPagerMessage("bob@example.com", "alice@example.com", std::string(5000, 'x')); },
         [](const SIPCallbackCommand& r) { EXPECT_EQ(r.messageBody, nullptr); }},
        {"sent",
         [](HalveroCore& c) { c.onPagerSuccess("", "alice@example.com", "bob@example.com"); },
         [](const SIPCallbackCommand& r) {
             EXPECT_EQ(r.eventType, SIP_EVENT_MESSAGE_SEND_SUCCESS);
             EXPECT_STREQ(r.statusText, "Message Sent Success");
         }},
        {"refused with a reason",
         [](HalveroCore& c) { c.onPagerFailure("", "alice@example.com", "bob@example.com", 404, "Not Found"); },
         [](const SIPCallbackCommand& r) {
             EXPECT_EQ(r.eventType, SIP_EVENT_MESSAGE_SEND_FAILURE);
             EXPECT_EQ(r.statusCode, 404);
             EXPECT_STREQ(r.statusText, "Not Found");
         }},
        {"refused with a reason too long to keep",
         [&](HalveroCore& c) { c.onPagerFailure("", "a@x", "b@x", 500, longReason); },
         [](const SIPCallbackCommand& r) { EXPECT_STREQ(r.statusText, "Message Sent Failed"); }},
        {"remote party of 512 characters",
         [](HalveroCore& c) { c.onPresenceOffline(std::string(512, 'p')); },
         [](const SIPCallbackCommand& r) {
             EXPECT_EQ(r.eventType, SIP_EVENT_PRESENCE_OFFLINE);
             EXPECT_STREQ(r.remoteParty, "");
         }},
        {"presence online",
         [](HalveroCore& c) { c.onPresenceOnline("bob@example.com", "In a meeting"); },
         [](const SIPCallbackCommand& r) {
             EXPECT_EQ(r.eventType, SIP_EVENT_PRESENCE_ONLINE);
             EXPECT_STREQ(r.statusText, "In a meeting");
         }},
        {"subscription request",
         [](HalveroCore& c) { c.onPresenceSubscribe(9, "carol@example.com", "let me see you"); },
         [](const SIPCallbackCommand& r) {
             EXPECT_EQ(r.eventType, SIP_EVENT_PRESENCE_SUBSCRIBE_REQUEST);
             EXPECT_EQ(r.subscriptionId, 9);
             EXPECT_STREQ(r.subject, "let me see you");
         }},
        {"voice messages",
         [](HalveroCore& c) { c.onVoiceMessageWaiting(true, "sip:vm@example.com", 1, 2, 3, 4); },
         [](const SIPCallbackCommand& r) {
             EXPECT_EQ(r.eventType, SIP_EVENT_VOICE_MESSAGE_WAITING);
             EXPECT_STREQ(r.messageAccount, "sip:vm@example.com");
             // The counts passed in are 1, 2, 3 and 4, all different, so a mix-up shows: the first
             // must land in the urgent new field and the last in the old one, while the fax count
             // read below stays 0.
             EXPECT_EQ(r.voiceUrgentNewMessages, 1);
             EXPECT_EQ(r.voiceOldMessages, 4);
             EXPECT_EQ(r.faxNewMessages, 0);
         }},
        {"SIP message of no line",
         [](HalveroCore& c) { c.onSipMessage(12345, "NOTIFY sip:alice@example.com SIP/2.0\r\n\r\n"); },
         [](const SIPCallbackCommand& r) {
             EXPECT_EQ(r.eventType, SIP_EVENT_SIP_MESSAGE_RECEIVED);
             // No line holds call 12345, so the record carries session 0 instead of being dropped.
             EXPECT_EQ(r.sessionId, 0);
             ASSERT_NE(r.sipMessage, nullptr);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        CoreHarness h;
        auto core = h.makeCore();
        ASSERT_TRUE(h.start(*core));
        c.raise(*core);
        // Exactly one record also proves that start-up raised none, so index 0 below is this row's
        // event.
        ASSERT_EQ(h.sink.count(), 1u);
        h.sink.inspect(0, c.check);
    }
}

// Three events must stay silent: an isComposing document sent in place of message text, a fax
// notice with nothing waiting and zero counts, and a key press for a call that no line has. The
// sink is counted once after all three, so a failure does not say which of them got through.
TEST(CoreEvents, SomeHappeningsRaiseNothing) {
    CoreHarness h;
    auto core = h.makeCore();
    ASSERT_TRUE(h.start(*core));
    core->onPagerMessage("bob@example.com", "alice@example.com",
                         "<?xml version=\"1.0\"?><isComposing xmlns=\"urn:ietf:params:xml:ns:im-IsComposing\"/>");
    core->onFaxMessageWaiting(false, "sip:vm@example.com", 0, 0, 0, 0);
    core->onDtmf(999, 3);  // no line has that call
    EXPECT_EQ(h.sink.count(), 0u);
}

}  // namespace
