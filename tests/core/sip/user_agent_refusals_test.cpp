// The refusals RFC 3261 asks of a user agent, sent by hand from a UDP socket in a
// network namespace of the test's own (and one by sipp): unknown required extensions
// (420), bodies we cannot read (415), malformed requests (400), and requests of RFC 2543
// peers, whose Via carries no branch (nor their From a tag), answered all the same.
// Over TCP and TLS the same RFC 2543 requests, and requests libre cannot decode, come
// on the connection of a call: each is answered and the connection and call are kept.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <regex>

#include "support/peer_namespace.h"
#include "support/temp_dir.h"
#include "tests/core/sip/calls_peer.h"
#include "tests/core/sip/raw_peer.h"
#include "tests/core/sip/stream_peer_connection.h"
#include "tests/core/sip/test_certificates.h"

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
    std::string mustHave;  // a line or text of that response
    bool overStreams = false;  // sent over TCP and TLS as well
    bool overDatagrams = true;
    bool fromTag = true;
    bool cseqMethod = true;  // the CSeq names the method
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
    {"Rfc2543Options", "OPTIONS", "Content-Length: 0\r\n", false, false, 200, "\r\nAllow: ", true},
    {"Rfc2543Invite", "INVITE", kSdpHeaders, true, false, 180, "", true},
    {"Rfc2543InviteWithoutFromTag", "INVITE", kSdpHeaders, true, false, 180, "", true, true, false},
    // libre cannot decode these; on a connection it would close it.
    {"CSeqWithoutMethod", "OPTIONS", "Content-Length: 0\r\n", false, true, 400,
     "SIP/2.0 400 Bad Request (CSeq without method)\r\n", true, false, true, false},
    {"Rfc2543CSeqWithoutMethod", "INVITE", kSdpHeaders, true, false, 400,
     "SIP/2.0 400 Bad Request (Via without branch, CSeq without method)\r\n", true, false, true, false},
};

// The INVITEs among them that ring.
size_t ringing(bool overStreams) {
    size_t count = 0;
    for (const Refusal& row : kRefusals)
        count += row.status == 180 && (overStreams ? row.overStreams : row.overDatagrams);
    return count;
}

std::string request(const Refusal& row, int n, const std::string& core, const std::string& peer,
                    const std::string& transport = "UDP") {
    const std::string via = "Via: SIP/2.0/" + transport + " " + peer +
                            (row.branch ? ";branch=z9hG4bKrefusal" + std::to_string(n) : "");
    std::string headers = row.headers;
    const std::string body = row.body ? kSdp : "";
    headers = std::regex_replace(headers, std::regex("\\{LEN\\}"), std::to_string(body.size()));
    headers = std::regex_replace(headers, std::regex("\\{LEN\\+500\\}"), std::to_string(body.size() + 500));
    return std::string(row.method) + " sip:alice@" + core + " SIP/2.0\r\n" + via + "\r\n" +
           "From: <sip:peer@" + peer + ">" + (row.fromTag ? ";tag=peer" + std::to_string(n) : "") + "\r\n" +
           "To: <sip:alice@" + core + ">\r\n" + "Call-ID: refusal-" + std::to_string(n) + "\r\n" +
           "CSeq: 1" + (row.cseqMethod ? std::string(" ") + row.method : "") + "\r\n" +
           "Contact: <sip:peer@" + peer + ">\r\n" + "Max-Forwards: 70\r\n" +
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
        if (!row.overDatagrams) continue;
        SCOPED_TRACE(row.name);
        const std::string text = request(row, ++n, core, peer);
        ASSERT_EQ(sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  ssize_t(text.size()));
        const std::string response = responseTo(fd, "refusal-" + std::to_string(n));
        ASSERT_FALSE(response.empty()) << "no answer";
        EXPECT_EQ(response.substr(8, 3), std::to_string(row.status)) << response;
        if (!row.mustHave.empty()) EXPECT_NE(response.find(row.mustHave), std::string::npos) << response;
        // The Via comes back as it was sent.
        const size_t via = text.find("Via: ");
        EXPECT_NE(response.find(text.substr(via, text.find("\r\n", via) - via)), std::string::npos) << response;
        EXPECT_EQ(response.find("rfc2543"), std::string::npos) << response;
    }
    ::close(fd);
    // Only the RFC 2543 INVITEs became calls.
    EXPECT_EQ(alice->waitForEvents(ringing(false)), std::vector<int>(ringing(false), SIP_EVENT_INVITE_INCOMING));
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

// sipp as an independent RFC 2543 caller over TCP (scenario: OPTIONS, a request libre
// cannot decode, INVITE and CANCEL on one connection): every request answered in turn,
// and the INVITE rang until its CANCEL, matched to it without a branch.
TEST_F(UserAgentRefusals, SippAsRfc2543CallerOverTcp) {
    if (!programExists("sipp")) GTEST_SKIP() << "sipp is not installed";
    int tcpPort = 0;
    {
        std::lock_guard lock(alice->core->coreLock());
        tcpPort = onFreePort([&](int port) { return alice->core->addTcpTransport(port, alice->address); });
    }
    ASSERT_GT(tcpPort, 0);
    SippProcess sipp("calls_uac_rfc2543_stream.xml", freeUdpPort(),
                     {net->localAddress() + ":" + std::to_string(tcpPort), "-s", "alice", "-t", "t1", "-m", "1"},
                     {net->name(), net->peerAddress()});
    EXPECT_EQ(sipp.wait(), 0) << sipp.output() << sipp.messages();
    EXPECT_EQ(alice->waitForEvents(2), (std::vector<int>{SIP_EVENT_INVITE_INCOMING, SIP_EVENT_INVITE_CLOSED}))
        << "rang, then cancelled";
}

enum class Stream { Tcp, Tls };

// The far end of a call the core places over TCP or TLS, played by hand in the namespace
// from the test's own thread: it takes the core's one connection, answers the INVITE and
// then sends its own requests on that connection.
class StreamCallee {
public:
    StreamCallee(const PeerNamespace& net, Stream stream, const std::string& certs)
        : address_(net.peerAddress()), stream_(stream) {
        listenFd_ = net.socketIn(SOCK_STREAM, port_);
        if (listenFd_ < 0 || listen(listenFd_, 1) != 0) return;
        if (stream == Stream::Tls) {
            context_ = SSL_CTX_new(TLS_server_method());
            if (SSL_CTX_use_certificate_file(context_, (certs + "/server.pem").c_str(), SSL_FILETYPE_PEM) != 1 ||
                SSL_CTX_use_PrivateKey_file(context_, (certs + "/server.key").c_str(), SSL_FILETYPE_PEM) != 1)
                port_ = 0;
        }
    }
    ~StreamCallee() {
        connection_.close(false);
        SSL_CTX_free(context_);
        if (listenFd_ >= 0) ::close(listenFd_);
    }

    int port() const { return port_; }
    std::string transport() const { return stream_ == Stream::Tls ? "TLS" : "TCP"; }
    std::string self() const { return address_ + ":" + std::to_string(port_); }
    std::string uri() const {
        return "sip:bob@" + self() + (stream_ == Stream::Tls ? ";transport=tls" : ";transport=tcp");
    }

    // Takes the core's connection; false when none came.
    bool accept() {
        pollfd p{listenFd_, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return false;
        return connection_.take(::accept(listenFd_, nullptr, nullptr), context_);
    }
    void write(const std::string& text) { connection_.write(text); }
    // The next whole message that starts with prefix (others are skipped); "" when the
    // connection ends or nothing comes in time.
    std::string read(const std::string& prefix) { return connection_.read(prefix, 5s); }
    bool closed() const { return connection_.closed(); }

private:
    std::string address_;
    Stream stream_;
    int listenFd_ = -1;
    int port_ = 0;
    SSL_CTX* context_ = nullptr;
    StreamPeerConnection connection_;
};

class UserAgentStreamRefusals : public ::testing::TestWithParam<Stream> {};

// Ladder, on the connection the core opened for its call:
//   core      peer
//   INVITE    -->
//   200       <--
//   ACK       -->
//   request of each row <--   (answered; no event 8)
//   answer    -->
//   BYE       <--
//   200       -->             (event 8 only now)
TEST_P(UserAgentStreamRefusals, AnsweredOnTheCallsConnectionWhichStays) {
    const Stream stream = GetParam();
    PeerNamespace net("streamrefusal");
    if (!net.available()) GTEST_SKIP() << net.problem();
    TempDir certs;
    // Without a server the peer's certificate must name the host dialled: its address.
    ASSERT_TRUE(makeTestCertificates(certs.path(), net.peerAddress()));
    const TrustedCa ca(certs / "ca.pem");
    CallPeer us("alice", 5, nullptr, 0, net.localAddress(), nullptr, stream == Stream::Tls);
    if (us.started && stream == Stream::Tcp) {
        std::lock_guard lock(us.core->coreLock());
        us.started = onFreePort([&](int port) { return us.core->addTcpTransport(port, us.address); }) > 0;
    }
    ASSERT_TRUE(us.started);
    StreamCallee peer(net, stream, certs.path());
    ASSERT_GT(peer.port(), 0);

    ASSERT_GT(us.core->call(peer.uri(), true), 0);
    ASSERT_TRUE(peer.accept());
    const std::string invite = peer.read("INVITE ");
    ASSERT_FALSE(invite.empty());
    std::string ok = answer(invite, "200 OK", "bob",
                            "Contact: <" + peer.uri() + ">\r\nContent-Type: application/sdp\r\n");
    ok.replace(ok.rfind("Content-Length: 0"), 17, "Content-Length: " + std::to_string(kRawPeerOffer.size()));
    peer.write(ok + kRawPeerOffer);
    ASSERT_FALSE(peer.read("ACK ").empty());

    const std::string core = net.localAddress() + ":" + std::to_string(us.port);
    int n = 0;
    for (const Refusal& row : kRefusals) {
        if (!row.overStreams) continue;
        SCOPED_TRACE(row.name);
        const std::string text = request(row, ++n, core, peer.self(), peer.transport());
        peer.write(text);
        std::string response;
        do {
            response = peer.read("SIP/2.0 ");
        } while (response.rfind("SIP/2.0 100 ", 0) == 0);
        ASSERT_FALSE(response.empty()) << (peer.closed() ? "the connection closed" : "no answer");
        EXPECT_EQ(headerValue(response, "Call-ID"), "refusal-" + std::to_string(n)) << response;
        EXPECT_EQ(response.substr(8, 3), std::to_string(row.status)) << response;
        if (!row.mustHave.empty()) EXPECT_NE(response.find(row.mustHave), std::string::npos) << response;
        const size_t via = text.find("Via: ");
        EXPECT_NE(response.find(text.substr(via, text.find("\r\n", via) - via)), std::string::npos) << response;
        EXPECT_EQ(response.find("rfc2543"), std::string::npos) << response;
    }
    const std::vector<int> ringingEvents(ringing(true), SIP_EVENT_INVITE_INCOMING);
    std::vector<int> events = us.waitForEvents(2 + ringingEvents.size());
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(std::vector<int>(events.begin() + 2, events.end()), ringingEvents) << "the call is kept";

    // The call is still there, on the same connection.
    const std::string bye = "BYE " + headerValue(invite, "Contact").substr(1, headerValue(invite, "Contact").find('>') - 1) +
                            " SIP/2.0\r\nVia: SIP/2.0/" + peer.transport() + " " + peer.self() +
                            ";branch=z9hG4bKbye\r\nFrom: " + headerValue(ok, "To") + "\r\nTo: " +
                            headerValue(invite, "From") + "\r\nCall-ID: " + headerValue(invite, "Call-ID") +
                            "\r\nCSeq: 1 BYE\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    peer.write(bye);
    const std::string byeAnswer = peer.read("SIP/2.0 ");
    EXPECT_EQ(byeAnswer.substr(0, 11), "SIP/2.0 200") << byeAnswer;
    events = us.waitForEvents(3 + ringingEvents.size());
    EXPECT_EQ(events.back(), SIP_EVENT_INVITE_CLOSED);
}

INSTANTIATE_TEST_SUITE_P(Streams, UserAgentStreamRefusals, ::testing::Values(Stream::Tcp, Stream::Tls),
                         [](const auto& info) { return info.param == Stream::Tls ? "Tls" : "Tcp"; });

}  // namespace
}  // namespace halvero::test
