// The agent's pure pieces: message-summary bodies, log redaction, dialog keys and
// the subscription back-off.
#include <gtest/gtest.h>

#include "core/sip/dialog_keys.h"
#include "core/sip/message_summary.h"
#include "core/sip/sip_log.h"
#include "core/sip/sip_uri.h"
#include "core/sip/summary_subscription.h"

namespace halvero::sip {
namespace {

TEST(MessageSummary, Bodies) {
    struct Case {
        const char* name;
        const char* body;
        bool valid;
        bool waiting;
        const char* account;
        MessageCounts voice, fax;
    } cases[] = {
        {"sample", "Messages-Waiting: yes\r\nMessage-Account: sip:alice@vmail.example.com\r\n"
                   "Voice-Message: 2/8 (0/2)\r\n",
         true, true, "sip:alice@vmail.example.com", {2, 8, 0, 2}, {}},
        {"fax without urgent counts, LF lines, odd case",
         "messages-waiting:NO\nfax-message: 1/3\nMessage-Account: <sips:bob@h.example:5061;x>\n",
         true, false, "sips:bob@h.example", {}, {1, 3, 0, 0}},
        {"huge counts saturate", "Messages-Waiting: yes\r\nVoice-Message: 99999999999/1\r\n", true,
         true, "", {2147483647, 1, 0, 0}, {}},
        {"broken urgent part keeps the plain counts",
         "Messages-Waiting: yes\r\nVoice-Message: 4/5 (1/\r\n", true, true, "", {4, 5, 0, 0}, {}},
        {"no waiting line", "Voice-Message: 2/8\r\n", false, false, "", {}, {}},
        {"bad waiting value", "Messages-Waiting: maybe\r\n", false, false, "", {}, {}},
        {"empty", "", false, false, "", {}, {}},
    };
    for (const auto& c : cases) {
        const auto summary = parseMessageSummary(c.body);
        ASSERT_EQ(summary.has_value(), c.valid) << c.name;
        if (!summary)
            continue;
        EXPECT_EQ(summary->messagesWaiting, c.waiting) << c.name;
        EXPECT_EQ(summary->account, c.account) << c.name;
        for (auto [got, want] : {std::pair{summary->voice, c.voice}, {summary->fax, c.fax}}) {
            EXPECT_EQ(got.newMessages, want.newMessages) << c.name;
            EXPECT_EQ(got.oldMessages, want.oldMessages) << c.name;
            EXPECT_EQ(got.urgentNewMessages, want.urgentNewMessages) << c.name;
            EXPECT_EQ(got.urgentOldMessages, want.urgentOldMessages) << c.name;
        }
    }
}

TEST(SipLogRedaction, KeysAndCredentialsNeverReachTheLog) {
    const std::string message =
        "INVITE sip:bob@example.com SIP/2.0\r\n"
        "Authorization: Digest username=\"alice\", response=\"6629fae49393a05397450978507c4ef1\"\r\n"
        "proxy-authorization : Digest response=\"abcdef\"\r\n"
        "Content-Type: application/sdp\r\n\r\n"
        "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:4\r\n"
        "a=rtpmap:0 PCMU/8000\r\n"
        "a=crypto:2 AES_CM_128_HMAC_SHA1_32 INLINE:QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNk\r\n";
    const std::string logged = redactSecrets(message);
    for (const char* secret : {"6629fae4", "abcdef", "WVNfX19z", "QUJDREVG", "username"})
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
    EXPECT_NE(logged.find("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:[redacted]|2^20|1:4"),
              std::string::npos);
    EXPECT_NE(logged.find("a=rtpmap:0 PCMU/8000"), std::string::npos);
    EXPECT_NE(logged.find("INVITE sip:bob@example.com SIP/2.0"), std::string::npos);
}

TEST(DialogKeys, LiveCallsNeverShareAKeyAndNoneIsReserved) {
    DialogKeys keys;
    const DialogId first{"same-call-id", "a", "b"};
    const DialogId forked{"same-call-id", "a", "c"};  // equal Call-ID, another dialog
    const int k1 = keys.assign(first);
    const int k2 = keys.assign(forked);
    EXPECT_NE(k1, k2);
    EXPECT_EQ(keys.assign(first), k1) << "a dialog keeps its key";
    EXPECT_EQ(keys.find(forked), k2);
    EXPECT_NE(keys.keyFor("same-call-id"), -1);
    keys.release(k1);
    EXPECT_EQ(keys.find(first), -1);
    EXPECT_NE(keys.assign(DialogId{"other", "x", "y"}), k2);
    for (const char* id : {"", "a", "0", "hash me"}) {
        const int key = keys.assign(DialogId{id, "", ""});
        EXPECT_NE(key, -1);
        EXPECT_NE(key, 0);
    }
}

TEST(SummarySubscriptionRetry, HonoursRetryAfterElseBacksOff) {
    EXPECT_EQ(SummarySubscription::retryDelayMs(120, 1), 120000u);
    EXPECT_EQ(SummarySubscription::retryDelayMs(0, 1), 30000u);
    EXPECT_EQ(SummarySubscription::retryDelayMs(0, 2), 60000u);
    EXPECT_EQ(SummarySubscription::retryDelayMs(0, 50), 1800000u);
}

TEST(SipUri, AccountTextAndRegistrar) {
    UriParts uri;
    ASSERT_TRUE(parseUri("\"Alice\" <sip:alice:pw@example.com:5080;transport=tcp>", uri));
    EXPECT_EQ(accountText(uri), "sip:alice@example.com:5080");
    EXPECT_EQ(registrarUri("sip:alice@example.com"), "sip:example.com");
    EXPECT_FALSE(parseUri("sip:alice@host:99999", uri));
    EXPECT_FALSE(parseUri("no scheme", uri));
}

}  // namespace
}  // namespace halvero::sip
