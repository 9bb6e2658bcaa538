// The agent's pure pieces: message-summary bodies, INFO DTMF bodies, log redaction,
// dialog keys, the subscription back-off and the answer to another SIP version.
#include <gtest/gtest.h>

#include "core/sip/dialog_keys.h"
#include "core/sip/dtmf_relay.h"
#include "core/sip/message_summary.h"
#include "core/sip/sip_log.h"
#include "core/sip/sip_uri.h"
#include "core/sip/registration_client.h"
#include "core/sip/retry_timing.h"
#include "core/sip/sip_profile.h"
#include "core/sip/summary_subscription.h"
#include "core/sip/system_resolver.h"
#include "core/sip/version_refusal.h"

namespace halvero::sip {
namespace {

// RFC 4475 "badvers", then variations of it: what is answered, and what is
// passed on to libre (not foreign) or dropped (foreign but unanswerable).
TEST(VersionRefusal, AnswersFromTheRequestsOwnHeaders) {
    // The blanks after the colons are part of the test: the expected answer has one space there,
    // so header values must be trimmed before they are copied.
    const std::string badvers =
        "OPTIONS sip:t.watson@example.org SIP/7.0\r\n"
        "Via:     SIP/7.0/UDP c.example.com;branch=z9hG4bKkdjuw\r\n"
        "Max-Forwards:     70\r\n"
        "From:    A. T. Watson <sip:t.watson@example.org>;tag=iwuiwe\r\n"
        "To:      T. Watson <sip:t.watson@example.org>\r\n"
        "Call-ID: 1234987sdafa@c.example.com\r\n"
        "CSeq:    1 OPTIONS\r\n"
        "Content-Length: 0\r\n\r\n";
    // text with the first from replaced by to
    const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        // The searched text must occur in the string. If find returned npos, replace would throw
        // std::out_of_range and end the test, so after changing badvers or answer check that the
        // rows below still match.
        return text.replace(text.find(from), from.size(), to);
    };
    // Builds a variant of the request. Just the first match changes, which is why some patterns
    // carry a neighbouring line, such as "example.org>\r\nCall" to hit the To header and not the
    // request line or From.
    const auto edited = [&](const std::string& from, const std::string& to) {
        return replaced(badvers, from, to);
    };
    // Via, From, To, Call-ID and CSeq come back from the request, and Max-Forwards does not. The
    // status line says SIP/2.0 while the copied Via keeps its SIP/7.0. The additions are received
    // at the end of the Via and a tag on a To that had none.
    const std::string answer =
        "SIP/2.0 505 Version Not Supported\r\n"
        "Via: SIP/7.0/UDP c.example.com;branch=z9hG4bKkdjuw;received=192.0.2.4\r\n"
        "From: A. T. Watson <sip:t.watson@example.org>;tag=iwuiwe\r\n"
        "To: T. Watson <sip:t.watson@example.org>;tag=t1\r\n"
        "Call-ID: 1234987sdafa@c.example.com\r\n"
        "CSeq: 1 OPTIONS\r\n"
        "Content-Length: 0\r\n\r\n";
    // Describes an expected answer by its difference from the plain one. In the Via row the empty
    // rport gets the source port in place, the old received goes and the new one is appended, all
    // in the topmost Via; the second Via of that line and the next Via line stay as they were.
    const auto answerWith = [&](const std::string& from, const std::string& to) {
        return replaced(answer, from, to);
    };
    // The two results together give three outcomes: foreign with an answer to send, foreign with
    // an empty answer (drop it), and not foreign, where the answer is empty too. A request of
    // another version whose headers can't be mirrored belongs to the second kind and must not fall
    // through to libre.
    struct Case {
        const char* name;
        std::string datagram;
        bool foreign;
        std::string answer;
    } cases[] = {
        {"badvers", badvers, true, answer},
        {"LF lines, compact names, folded Call-ID, leading CR LF",
         "\r\nOPTIONS sip:t.watson@example.org SIP/7.0\n"
         "v: SIP/7.0/UDP c.example.com;branch=z9hG4bKkdjuw\n"
         "f: A. T. Watson <sip:t.watson@example.org>;tag=iwuiwe\n"
         "t: T. Watson <sip:t.watson@example.org>\n"
         "i:\n 1234987sdafa@c.example.com\n"
         "CSeq: 1 OPTIONS\n\n",
         true, answer},
        {"every Via kept, rport filled, old received replaced",
         edited(";branch=z9hG4bKkdjuw\r\n",
                ";rport;received=10.1.1.1;branch=z9hG4bKkdjuw, SIP/2.0/UDP p.example.com\r\n"
                "Via: SIP/2.0/TCP q.example.com;branch=z9hG4bKq\r\n"),
         true,
         answerWith(";branch=z9hG4bKkdjuw;received=192.0.2.4\r\n",
                    ";rport=5071;branch=z9hG4bKkdjuw;received=192.0.2.4, SIP/2.0/UDP p.example.com\r\n"
                    "Via: SIP/2.0/TCP q.example.com;branch=z9hG4bKq\r\n")},
        {"To tag kept", edited("example.org>\r\nCall", "example.org>;tag=theirs\r\nCall"), true,
         answerWith(";tag=t1", ";tag=theirs")},
        {"bare To address: its parameters count",
         edited("T. Watson <sip:t.watson@example.org>\r\n", "sip:t.watson@example.org;tag=x\r\n"),
         true, answerWith("T. Watson <sip:t.watson@example.org>;tag=t1", "sip:t.watson@example.org;tag=x")},
        {"SIP/2.0 is libre's", edited("SIP/7.0\r\n", "SIP/2.0\r\n"), false, ""},
        {"a response is libre's", "SIP/7.0 200 OK\r\n\r\n", false, ""},
        {"not a version", edited("SIP/7.0\r\n", "SIP/7\r\n"), false, ""},
        {"no request URI scheme", edited("sip:t.watson@example.org SIP", "t.watson SIP"), false, ""},
        {"no line end", "OPTIONS sip:a@b SIP/7.0", false, ""},
        {"ACK is never answered", edited("OPTIONS sip", "ACK sip"), true, ""},
        {"no Call-ID", edited("Call-ID: 1234987sdafa@c.example.com\r\n", ""), true, ""},
        {"two Call-IDs", edited("Call-ID:", "i: other\r\nCall-ID:"), true, ""},
        {"no Via", edited("Via:     SIP/7.0/UDP c.example.com;branch=z9hG4bKkdjuw\r\n", ""), true, ""},
        {"CSeq of another method", edited("1 OPTIONS", "1 INVITE"), true, ""},
        {"CSeq beyond 2^31 - 1", edited("1 OPTIONS", "2147483648 OPTIONS"), true, ""},
        {"unclosed To", edited("example.org>\r\nCall", "example.org\r\nCall"), true, ""},
        {"header line without colon", edited("Max-Forwards:", "Max-Forwards"), true, ""},
        {"control character in a value", edited("sdafa@", std::string("sd\0fa@", 6)), true, ""},
        {"no end of header", badvers.substr(0, badvers.size() - 2), true, ""},
    };
    for (const auto& c : cases) {
        const VersionRefusal refusal = refuseForeignVersion(c.datagram, "192.0.2.4", 5071, "t1");
        EXPECT_EQ(refusal.foreignRequest, c.foreign) << c.name;
        EXPECT_EQ(refusal.answer, c.answer) << c.name;
    }
}

// Counts are written new/old (urgent new/urgent old), so "2/8 (0/2)" becomes {2, 8, 0, 2}. The
// Messages-Waiting line decides whether a body is valid at all; a damaged urgent part merely
// leaves the urgent counts at zero. The account is expected without angle brackets, port or
// parameters.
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
        // An assertion rather than an expectation: if the parser wrongly returned nothing for a
        // valid row, the reads below would dereference an empty optional.
        ASSERT_EQ(summary.has_value(), c.valid) << c.name;
        // Rows that are expected to be invalid end here, so their remaining columns are never
        // compared.
        if (!summary)
            continue;
        EXPECT_EQ(summary->messagesWaiting, c.waiting) << c.name;
        EXPECT_EQ(summary->account, c.account) << c.name;
        // Voice and fax are both checked in each valid row, so a count filed under the wrong kind
        // fails twice: once where it is missing and once where zeros were expected.
        for (auto [got, want] : {std::pair{summary->voice, c.voice}, {summary->fax, c.fax}}) {
            EXPECT_EQ(got.newMessages, want.newMessages) << c.name;
            EXPECT_EQ(got.oldMessages, want.oldMessages) << c.name;
            EXPECT_EQ(got.urgentNewMessages, want.urgentNewMessages) << c.name;
            EXPECT_EQ(got.urgentOldMessages, want.urgentOldMessages) << c.name;
        }
    }
}

// Digits map to their own value, star to 10 and # to 11; -1 means no usable tone. Tone 0 is a real
// key, so callers have to compare with -1 and not test for zero. Signal has to come before
// Duration, though other lines may precede it.
TEST(DtmfRelay, Bodies) {
    // Long enough to push Duration past the part of the body that is looked at: "Signal=5\r\n"
    // takes 10 characters, so with the padding and its line end Duration starts at offset 142,
    // beyond 127.
    const std::string padding(130, 'x');
    // The two rows at the limit differ by one blank: 10 + 108 + 9 characters end at exactly 127,
    // while 109 blanks lose the "=" of "Duration=" and the body is refused. The row with a NUL
    // passes its length, 23, because a std::string built from the bare literal would stop at the
    // NUL.
    struct Case {
        const char* name;
        std::string body;
        int tone;
    } cases[] = {
        {"usual body", "Signal=5\r\nDuration=160\r\n", 5},
        {"lower case #", "signal=#\r\nduration=100\r\n", 11},
        {"star", "Signal=*\r\nDuration=250\r\n", 10},
        {"upper case names, a key that is no tone", "SIGNAL=A\r\nDURATION=100\r\n", -1},
        {"Duration first", "Duration=160\r\nSignal=5\r\n", -1},
        {"no Duration", "Signal=5\r\n", -1},
        {"no Signal", "Duration=160\r\n", -1},
        {"empty value", "Signal=\r\nDuration=160\r\n", -1},
        {"blank before the key, LF lines", "Signal= 9\nDuration=160\n", 9},
        {"a line before Signal", "Event=x\r\nSignal=3\r\nDuration=160\r\n", 3},
        {"200 characters: Duration beyond the first 127",
         "Signal=5\r\n" + padding + "\r\nDuration=160\r\n" + std::string(46, 'y'), -1},
        {"Duration ends at the 127th character", "Signal=0\r\n" + std::string(108, ' ') + "Duration=", 0},
        {"Duration cut at the 127th character", "Signal=0\r\n" + std::string(109, ' ') + "Duration=", -1},
        {"NUL inside", std::string("Signal=7\0\r\nDuration=160", 23), 7},
        {"empty", "", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(parseDtmfRelay(c.body), c.tone) << c.name;
}

TEST(SipLogRedaction, KeysAndCredentialsNeverReachTheLog) {
    // Covers the spellings a redactor could miss: a lower case header name with a blank before the
    // colon, an upper case INLINE, and a key with no lifetime after it, which ends at the line end
    // instead of at "|".
    const std::string message =
        "INVITE sip:bob@example.com SIP/2.0\r\n"
        "Authorization: Digest username=\"alice\", response=\"6629fae49393a05397450978507c4ef1\"\r\n"
        "proxy-authorization : Digest response=\"abcdef\"\r\n"
        "Content-Type: application/sdp\r\n\r\n"
        "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:4\r\n"
        "a=rtpmap:0 PCMU/8000\r\n"
        "a=crypto:2 AES_CM_128_HMAC_SHA1_32 INLINE:QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNk\r\n";
    const std::string logged = redactSecrets(message);
    // Looking for "username" as well shows that more than the response parameter is removed from
    // the Authorization header.
    for (const char* secret : {"6629fae4", "abcdef", "WVNfX19z", "QUJDREVG", "username"})
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
    // The key ends at the first "|". The lifetime and the index and length after it stay readable,
    // as do the crypto tag and suite.
    EXPECT_NE(logged.find("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:[redacted]|2^20|1:4"),
              std::string::npos);
    EXPECT_NE(logged.find("a=rtpmap:0 PCMU/8000"), std::string::npos);
    EXPECT_NE(logged.find("INVITE sip:bob@example.com SIP/2.0"), std::string::npos);
}

TEST(DialogKeys, LiveCallsNeverShareAKeyAndNoneIsReserved) {
    DialogKeys keys;
    const DialogId first{"same-call-id", "a", "b"};
    // Forked calls share the Call-ID and here one tag too, so a key derived from the Call-ID alone
    // would clash.
    const DialogId forked{"same-call-id", "a", "c"};  // equal Call-ID, another dialog
    const int k1 = keys.assign(first);
    const int k2 = keys.assign(forked);
    EXPECT_NE(k1, k2);
    EXPECT_EQ(keys.assign(first), k1) << "a dialog keeps its key";
    EXPECT_EQ(keys.find(forked), k2);
    // With two live dialogs under one Call-ID, the lookup by Call-ID must find a key; which of the
    // two it returns is left open.
    EXPECT_NE(keys.keyFor("same-call-id"), -1);
    keys.release(k1);
    EXPECT_EQ(keys.find(first), -1);
    // Releasing the first key must not disturb the second: a new dialog may get any free key, but
    // not the one the forked dialog still holds.
    EXPECT_NE(keys.assign(DialogId{"other", "x", "y"}), k2);
    // -1 is what find returns for an unknown dialog, so a call holding that key would look absent;
    // 0 must not be given out either. Keys from earlier rounds stay assigned, so the loop also
    // runs with several live dialogs.
    for (const char* id : {"", "a", "0", "hash me"}) {
        const int key = keys.assign(DialogId{id, "", ""});
        EXPECT_NE(key, -1);
        EXPECT_NE(key, 0);
    }
}

// The first argument is the Retry-After in seconds, 0 for none; the second drives the back-off,
// which starts at 30 s. The count of 50 checks the ceiling of 30 minutes: plain doubling would by
// then be far beyond 32 bits, so the delay has to be capped without overflowing on the way.
TEST(SummarySubscriptionRetry, HonoursRetryAfterElseBacksOff) {
    EXPECT_EQ(SummarySubscription::retryDelayMs(120, 1), 120000u);
    EXPECT_EQ(SummarySubscription::retryDelayMs(0, 1), 30000u);
    EXPECT_EQ(SummarySubscription::retryDelayMs(0, 2), 60000u);
    EXPECT_EQ(SummarySubscription::retryDelayMs(0, 50), 1800000u);
}

// Worked through: 20 s less a fifth (4 s) gives 16 s. A fifth of 3600 s would be 720 s, so the 32
// s limit applies and gives 3568 s. Grants of 0 and 1 s end at the floor of one second, which
// keeps a registrar granting next to nothing from causing a stream of REGISTERs.
TEST(RetryTiming, RefreshNeverSoonerThanHalfTheGrantNorASecond) {
    struct Case {
        int grantedSec;
        uint64_t delayMs;
    } cases[] = {
        {0, 1000},  {1, 1000},  {2, 1000},  {3, 2000},
        {20, 16000},  // a fifth early
        {3600, 3568000},  // at most 32 s early
    };
    for (const auto& c : cases)
        EXPECT_EQ(refreshDelayMs(c.grantedSec), c.delayMs) << c.grantedSec;
    // At a count of 5 the back-off alone would be 30 s doubled four times, 480 s; the server's 2 s
    // replaces it although it is shorter.
    EXPECT_EQ(retryDelayMs(2, 5), 2000u) << "Retry-After wins over the back-off";
    EXPECT_EQ(retryDelayMs(0, 1), 30000u);
    // The first count at which the ceiling applies: 30 s doubled six times is 1920 s, cut to 1800
    // s.
    EXPECT_EQ(retryDelayMs(0, 7), 1800000u);
}

TEST(RegistrationClient, OnlyTransientAnswersAreRetried) {
    for (int code : {408, 480, 500, 503, 504})
        EXPECT_TRUE(RegistrationClient::isTransient(code)) << code;
    // 501 and 502 are here on purpose: the transient codes are picked one by one and not taken as
    // the whole 5xx class. 401 and 407 ask for credentials, so sending the same request again
    // after a delay would not help.
    for (int code : {401, 403, 404, 407, 423, 486, 501, 502, 600, 603})
        EXPECT_FALSE(RegistrationClient::isTransient(code)) << code;
}

// Without an outbound proxy there is no route at all. With one, the transport parameter is added
// from the profile's transport; the default transport adds none.
TEST(SipProfile, RouteIsTheBareProxyUriLibreWraps) {
    SipProfile profile;
    EXPECT_TRUE(profile.routes().empty());
    profile.outboundProxy = "sip:proxy.example:5070";
    EXPECT_EQ(profile.routes(), std::vector<std::string>{"sip:proxy.example:5070"});
    profile.transport = SIP_TRANSP_TLS;
    EXPECT_EQ(profile.routes(), std::vector<std::string>{"sip:proxy.example:5070;transport=tls"});
    // With a proxy set, the next hop is the proxy's host, without scheme or port, and not the host
    // of the URI passed in.
    EXPECT_EQ(profile.nextHopHost("sip:example.com"), "proxy.example");
}

// Builds a DNS query by hand: a 12-byte header with the ID 0xabcd, the flags, the question count
// and three zero counts, then one question. The default flags set just "recursion desired". The
// question count is written as given, whatever follows, so malformed queries can be made too.
std::vector<uint8_t> dnsQuery(const std::vector<std::string>& labels, uint16_t type,
                              uint16_t flags = 0x0100, uint16_t questions = 1) {
    std::vector<uint8_t> q = {0xab, 0xcd, uint8_t(flags >> 8), uint8_t(flags),
                              uint8_t(questions >> 8), uint8_t(questions), 0, 0, 0, 0, 0, 0};
    for (const auto& label : labels) {
        // The length byte is not checked against DNS's limit of 63, which lets a test make a label
        // that is too long.
        q.push_back(uint8_t(label.size()));
        q.insert(q.end(), label.begin(), label.end());
    }
    // The zero byte ends the name; with no labels it is the whole name, the root.
    q.push_back(0);
    // The type in network byte order, then class 1 (IN).
    q.insert(q.end(), {uint8_t(type >> 8), uint8_t(type), 0, 1});
    return q;
}

TEST(SystemResolver, ParsesOnlyWellFormedSingleQuestions) {
    SystemResolver::Question question;
    // Type 33 is SRV. The query is 12 header bytes, 17 for the name and 4 for type and class, 33
    // in all, and endOffset has to land right behind them.
    auto valid = dnsQuery({"sip", "example", "com"}, 33);
    ASSERT_TRUE(SystemResolver::parseQuestion(valid.data(), valid.size(), question));
    EXPECT_EQ(question.name, "sip.example.com");
    EXPECT_EQ(question.type, 33);
    EXPECT_EQ(question.endOffset, valid.size());

    auto pointer = valid;
    // Offset 12 is the first label's length byte, directly after the header. Its two top bits set
    // mark a pointer instead of a length.
    pointer[12] = 0xc0;  // compression pointer in a query
    auto longLabel = dnsQuery({std::string(64, 'a')}, 1);
    // 0x8100 is the default flags plus the top bit, which marks a response.
    auto response = dnsQuery({"a"}, 1, 0x8100);
    // The header announces two questions but one follows; the count alone must be enough to refuse
    // it.
    auto two = dnsQuery({"a"}, 1, 0x0100, 2);
    auto rootOnly = dnsQuery({}, 1);
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> invalid = {
        {"truncated question", std::vector<uint8_t>(valid.begin(), valid.end() - 3)},
        {"header only", std::vector<uint8_t>(valid.begin(), valid.begin() + 12)},
        {"compression pointer", pointer},
        {"label over 63", longLabel},
        {"a response", response},
        {"two questions", two},
        {"empty name", rootOnly},
    };
    for (const auto& [name, bytes] : invalid)
        EXPECT_FALSE(SystemResolver::parseQuestion(bytes.data(), bytes.size(), question)) << name;
    // For a query that doesn't parse, the reply is empty, so there is nothing to send back.
    EXPECT_TRUE(SystemResolver::answer(pointer.data(), pointer.size()).empty());
}

TEST(SystemResolver, AnswersAddressQueriesFromTheHostsFile) {
    const auto query = dnsQuery({"localhost"}, 1);
    const auto reply = SystemResolver::answer(query.data(), query.size());
    // 16 bytes is the smallest address record: a 2-byte compressed name, type, class, a 4-byte
    // TTL, the data length and the 4 address bytes. Stopping here on a short reply also keeps the
    // indexing below in bounds.
    ASSERT_GE(reply.size(), query.size() + 16);
    // The reply must repeat the query's ID, or the asker can't match the two.
    EXPECT_EQ(reply[0], 0xab);
    EXPECT_EQ(reply[1], 0xcd);
    EXPECT_TRUE(reply[2] & 0x80) << "a response";
    EXPECT_EQ(reply[3] & 0x0f, 0) << "no error";
    // Reads the address from the end of the reply, so this holds as long as the A record is the
    // last thing in it.
    const size_t rdata = reply.size() - 4;
    EXPECT_EQ(std::vector<uint8_t>(reply.begin() + long(rdata), reply.end()),
              (std::vector<uint8_t>{127, 0, 0, 1}));
}

TEST(SipUri, AccountTextAndRegistrar) {
    UriParts uri;
    // Display name, brackets, password and parameter are all present so that the next check shows
    // them dropped while the port stays.
    ASSERT_TRUE(parseUri("\"Alice\" <sip:alice:pw@example.com:5080;transport=tcp>", uri));
    EXPECT_EQ(accountText(uri), "sip:alice@example.com:5080");
    EXPECT_EQ(registrarUri("sip:alice@example.com"), "sip:example.com");
    // The port doesn't fit in 16 bits, so the whole URI is refused rather than the port being cut
    // down.
    EXPECT_FALSE(parseUri("sip:alice@host:99999", uri));
    EXPECT_FALSE(parseUri("no scheme", uri));
}

}  // namespace
}  // namespace halvero::sip
