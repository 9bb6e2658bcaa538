// INVITEs with Replaces against a whole core, from a hand-played peer: honoured only when
// they name an established call of ours and come from that call's peer.
#include <gtest/gtest.h>

#include "tests/core/sip/calls_peer.h"
#include "tests/core/sip/raw_peer.h"

namespace {

using halvero::test::CallPeer;
using halvero::test::RawPeer;
using halvero::test::headerValue;
using SessionId = HalveroCore::SessionId;
using Events = std::vector<int>;

// A minimal offer with PCMU (payload type 0) as its only codec. Each INVITE here carries it
// unchanged, whichever user it claims to come from.
const std::string kOffer =
    "v=0\r\no=peer 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";

// One call as the peer sees it. The peer picks the first three fields, while toTag stays empty
// until the core's 200 has been read. A Replaces header needs callId and both tags.
struct Dialog {
    std::string callId;
    std::string fromUser;
    std::string fromTag;
    std::string toTag;  // ours, from the 200
};

// Writes its SIP requests as plain text and keeps no dialog state, so the test decides when to
// send the ACK and which tags to name.
class ReplacingPeer {
public:
    explicit ReplacingPeer(int corePort) : corePort_(corePort) {}

    // extraHeaders must end in CRLF, because Content-Type is appended straight after it.
    void invite(const Dialog& d, const std::string& extraHeaders = {}) {
        request("INVITE", d, 1, "z9hG4bK-" + d.callId, extraHeaders, kOffer);
    }
    // Call this only once d.toTag is filled in. The ACK for a 200 is a transaction of its own,
    // hence the different branch, but it repeats the INVITE's CSeq number 1.
    void ack(const Dialog& d) { request("ACK", d, 1, "z9hG4bK-ack-" + d.callId, {}, {}); }

    // Every datagram that arrives within the limit.
    std::vector<std::string> collect(std::chrono::milliseconds limit) {
        std::vector<std::string> got;
        const auto end = std::chrono::steady_clock::now() + limit;
        // Runs for the whole limit even when messages come early, so a caller can also check that
        // something did not arrive. The last 50 ms wait may overrun it slightly.
        while (std::chrono::steady_clock::now() < end) {
            std::string message = peer.receive(std::chrono::milliseconds(50));
            if (!message.empty()) got.push_back(message);
        }
        return got;
    }
    // Gives the core's tag from the 200 of this call, skipping 200s of other calls. The result is
    // empty after five seconds without one, or if To has no tag.
    std::string tagOf200(const std::string& callId) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            const std::string message = peer.receiveStarting("SIP/2.0 200", std::chrono::seconds(1));
            if (headerValue(message, "Call-ID") != callId) continue;
            const std::string to = headerValue(message, "To");
            const size_t tag = to.find(";tag=");
            return tag == std::string::npos ? std::string() : to.substr(tag + 5);
        }
        return {};
    }

    RawPeer peer;

private:
    // An empty d.toTag leaves the tag off To, which makes an INVITE start a new dialog; a filled
    // one places the request inside the existing dialog.
    void request(const std::string& method, const Dialog& d, int cseq, const std::string& branch,
                 const std::string& extraHeaders, const std::string& body) {
        const std::string core = "sip:alice@127.0.0.1:" + std::to_string(corePort_);
        // The peer's own port goes into Via and Contact, so that responses and later requests such
        // as the BYE reach this socket.
        const std::string self = "127.0.0.1:" + std::to_string(peer.port());
        std::string text = method + " " + core + " SIP/2.0\r\n" + "Via: SIP/2.0/UDP " + self +
                           ";branch=" + branch + "\r\n" + "From: <sip:" + d.fromUser + "@" + self +
                           ">;tag=" + d.fromTag + "\r\n" + "To: <" + core + ">" +
                           (d.toTag.empty() ? "" : ";tag=" + d.toTag) + "\r\n" + "Call-ID: " + d.callId +
                           "\r\n" + "CSeq: " + std::to_string(cseq) + " " + method + "\r\n" +
                           "Contact: <sip:" + d.fromUser + "@" + self + ">\r\n" + "Max-Forwards: 70\r\n" +
                           extraHeaders;
        if (!body.empty()) text += "Content-Type: application/sdp\r\n";
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        peer.sendTo(corePort_, text);
    }

    int corePort_;
};

bool has(const std::vector<std::string>& messages, const std::string& start, const std::string& callId) {
    // rfind(start, 0) matches only at the beginning of a message. "BYE " therefore finds the
    // request and not a response whose CSeq mentions BYE.
    for (const auto& m : messages)
        if (m.rfind(start, 0) == 0 && headerValue(m, "Call-ID") == callId) return true;
    return false;
}

// Replaces:     peer                     us
//   INVITE (call 1) -->   180, 200 <--   ACK -->
//   INVITE (call 2, Replaces: call 1)    -->   180, 200 <--  and BYE of call 1 <--
//   INVITE (call 3 from someone else, Replaces: call 2) --> an ordinary new call
TEST(Replaces, HonouredOnlyForOurCallFromItsPeer) {
    CallPeer us;
    ASSERT_TRUE(us.started);
    ReplacingPeer raw(us.port);

    Dialog first{"first-call", "peer", "p1", ""};
    raw.invite(first);
    ASSERT_EQ(us.waitForEvents(1), Events{SIP_EVENT_INVITE_INCOMING});
    SIPCallbackCommand incoming;
    us.last(SIP_EVENT_INVITE_INCOMING, incoming);
    ASSERT_TRUE(us.core->answerCall(SessionId{incoming.sessionId}));
    // The 200 exists only after answerCall, and its tag is needed for both the ACK and the
    // Replaces header.
    first.toTag = raw.tagOf200(first.callId);
    ASSERT_FALSE(first.toTag.empty());
    raw.ack(first);

    Dialog second{"second-call", "peer", "p2", ""};
    // The tags are named from the core's side: to-tag is the one it chose, from-tag the peer's p1.
    raw.invite(second, "Replaces: first-call;to-tag=" + first.toTag + ";from-tag=p1\r\n");
    // One window gathers all three expected messages, so their order does not matter.
    const auto answers = raw.collect(std::chrono::milliseconds(1000));
    EXPECT_TRUE(has(answers, "SIP/2.0 180", second.callId));
    EXPECT_TRUE(has(answers, "SIP/2.0 200", second.callId)) << "answered at once";
    EXPECT_TRUE(has(answers, "BYE ", first.callId)) << "the replaced call ends";
    EXPECT_EQ(us.events(), Events{SIP_EVENT_INVITE_INCOMING}) << "for the host the call goes on";
    int dialogKey = 0, index = -1;
    // The session id from the first call must still find a line, and one line in use shows that
    // the second call took over rather than being added.
    EXPECT_TRUE(us.core->findLineBySession(incoming.sessionId, dialogKey, index));
    EXPECT_EQ(us.linesInUse(), 1);

    Dialog third{"third-call", "mallory", "m1", ""};
    raw.invite(third, "Replaces: second-call;to-tag=x;from-tag=p2\r\n");
    // The count includes the first call's event, so two incoming events mean that the third INVITE
    // raised its own.
    EXPECT_EQ(us.waitForEvents(2), (Events{3, 3})) << "not the call's peer: a new call";
    const auto rest = raw.collect(std::chrono::milliseconds(300));
    EXPECT_FALSE(has(rest, "BYE ", second.callId));
    EXPECT_EQ(us.linesInUse(), 2);
}

}  // namespace
