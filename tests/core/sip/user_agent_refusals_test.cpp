// The refusals RFC 3261 asks of a user agent, sent by hand from a UDP socket in a
// network namespace of the test's own (and one by sipp): unknown required extensions
// (420), bodies we cannot read (415), malformed requests (400), and requests of RFC 2543
// peers, whose Via carries no branch, answered all the same.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "support/peer_namespace.h"
#include "tests/core/sip/calls_peer.h"

namespace halvero::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSdp =
    "v=0\r\no=peer 1 1 IN IP4 192.0.2.9\r\ns=-\r\nc=IN IP4 192.0.2.9\r\nt=0 0\r\n"
    "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";

struct Refusal {
    const char* name;
    const char* method;
    // Header lines after Max-Forwards: {LEN} is the body's length.
    std::string headers;
    bool body;
    bool branch;       // an RFC 3261 branch in the Via
    int status;        // of the first response past 100
    std::string mustHave;  // a header line of that response
};

const std::string kSdpHeaders = "Content-Type: application/sdp\r\nContent-Length: {LEN}\r\n";

const Refusal kRefusals[] = {
    {"UnknownRequire", "INVITE", "Require: nothingSupportsThis\r\n" + kSdpHeaders, true, true, 420,
     "Unsupported: nothingSupportsThis"},
    {"UnknownRequireAmongKnown", "OPTIONS", "Require: replaces, foo\r\nContent-Length: 0\r\n", false, true, 420,
     "Unsupported: foo"},
    {"UnknownContentEncoding", "INVITE", "Content-Encoding: compressed-unknown\r\n" + kSdpHeaders, true, true, 415,
     "Accept-Encoding: identity"},
    {"UnknownContentType", "INVITE", "Content-Type: application/unknownformat\r\nContent-Length: {LEN}\r\n", true,
     true, 415, "Accept: application/sdp"},
    {"TwoToHeaders", "INVITE", "To: <sip:mallory@192.0.2.7>\r\n" + kSdpHeaders, true, true, 400, ""},
    {"TwoCSeqHeaders", "INVITE", "CSeq: 2 INVITE\r\n" + kSdpHeaders, true, true, 400, ""},
    {"TwoContentLengths", "INVITE", "Content-Length: 3\r\n" + kSdpHeaders, true, true, 400, ""},
    {"BodyWithoutContentType", "INVITE", "Content-Length: {LEN}\r\n", true, true, 400, ""},
    {"LengthPastTheDatagram", "INVITE", "Content-Type: application/sdp\r\nContent-Length: {LEN+500}\r\n", true, true,
     400, ""},
    {"Rfc2543Options", "OPTIONS", "Content-Length: 0\r\n", false, false, 200, "Allow: "},
    {"Rfc2543Invite", "INVITE", kSdpHeaders, true, false, 180, ""},
};

std::string request(const Refusal& row, int n, const std::string& core, const std::string& peer) {
    const std::string via = "Via: SIP/2.0/UDP " + peer + (row.branch ? ";branch=z9hG4bKrefusal" + std::to_string(n) : "");
    std::string headers = row.headers;
    const std::string body = row.body ? kSdp : "";
    headers = std::regex_replace(headers, std::regex("\\{LEN\\}"), std::to_string(body.size()));
    headers = std::regex_replace(headers, std::regex("\\{LEN\\+500\\}"), std::to_string(body.size() + 500));
    return std::string(row.method) + " sip:alice@" + core + " SIP/2.0\r\n" + via + "\r\n" +
           "From: <sip:peer@" + peer + ">;tag=peer" + std::to_string(n) + "\r\n" +
           "To: <sip:alice@" + core + ">\r\n" + "Call-ID: refusal-" + std::to_string(n) + "\r\n" +
           "CSeq: 1 " + row.method + "\r\n" + "Contact: <sip:peer@" + peer + ">\r\n" + "Max-Forwards: 70\r\n" +
           headers + "\r\n" + body;
}

class UserAgentRefusals : public ::testing::Test {
protected:
    void SetUp() override {
        net = std::make_unique<PeerNamespace>("refusal");
        if (!net->available()) GTEST_SKIP() << net->problem();
        alice = std::make_unique<CallPeer>("alice", 5, nullptr, 0, net->localAddress());
        ASSERT_TRUE(alice->started);
    }

    std::unique_ptr<PeerNamespace> net;
    std::unique_ptr<CallPeer> alice;
};

// A response to the request with this Call-ID past 100 Trying, or "" when none came.
std::string responseTo(int fd, const std::string& callId) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    char buffer[65536];
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) continue;
        const std::string message(buffer, size_t(n));
        if (message.rfind("SIP/2.0 100 ", 0) == 0 || message.find("Call-ID: " + callId + "\r\n") == std::string::npos)
            continue;
        return message;
    }
    return {};
}

TEST_F(UserAgentRefusals, AnswersWhatRfc3261Asks) {
    int peerPort = 0;
    const int fd = net->socketIn(SOCK_DGRAM, peerPort);
    ASSERT_GE(fd, 0);
    const std::string peer = net->peerAddress() + ":" + std::to_string(peerPort);
    const std::string core = net->localAddress() + ":" + std::to_string(alice->port);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(alice->port));
    inet_pton(AF_INET, net->localAddress().c_str(), &to.sin_addr);
    int n = 0;
    for (const Refusal& row : kRefusals) {
        SCOPED_TRACE(row.name);
        const std::string text = request(row, ++n, core, peer);
        ASSERT_EQ(sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  ssize_t(text.size()));
        const std::string response = responseTo(fd, "refusal-" + std::to_string(n));
        ASSERT_FALSE(response.empty()) << "no answer";
        EXPECT_EQ(response.substr(8, 3), std::to_string(row.status)) << response;
        if (!row.mustHave.empty()) EXPECT_NE(response.find("\r\n" + row.mustHave), std::string::npos) << response;
        // The Via comes back as it was sent.
        const size_t via = text.find("Via: ");
        EXPECT_NE(response.find(text.substr(via, text.find("\r\n", via) - via)), std::string::npos) << response;
        EXPECT_EQ(response.find("rfc2543"), std::string::npos) << response;
    }
    ::close(fd);
    // Only the RFC 2543 INVITE became a call.
    EXPECT_EQ(alice->waitForEvents(1), (std::vector<int>{SIP_EVENT_INVITE_INCOMING}));
}

// sipp as an independent peer: an INVITE requiring an extension we lack gets 420 with
// Unsupported naming it (the scenario checks the header and ACKs).
TEST_F(UserAgentRefusals, SippSeesUnknownRequireRefused) {
    if (!programExists("sipp")) GTEST_SKIP() << "sipp is not installed";
    SippProcess sipp("calls_uac_require_refused.xml", 5070,
                     {net->localAddress() + ":" + std::to_string(alice->port), "-s", "alice"},
                     {net->name(), net->peerAddress()});
    EXPECT_EQ(sipp.wait(), 0) << sipp.output();
    EXPECT_TRUE(alice->events().empty()) << "no call";
}

}  // namespace
}  // namespace halvero::test
