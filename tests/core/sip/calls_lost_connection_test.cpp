// Calls over TCP and TLS whose far end goes away: the peer (on another host, a network
// namespace of the test's own) answers 100 Trying and then closes its connection,
// cleanly, after bytes that are no SIP or after a header that never ends, or closes it
// in the middle of an established call, and refuses every connection after that. A
// closed connection is no end of a call (either side may close one; the next request
// opens another), so the call waits for the user; the user's hang-up then frees the
// line at once, although its CANCEL or BYE cannot be delivered, and the line takes the
// next call.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "calls_peer.h"
#include "raw_peer.h"
#include "sipp_process.h"
#include "stream_peer_connection.h"
#include "support/peer_namespace.h"
#include "support/temp_dir.h"
#include "test_certificates.h"

namespace halvero::test {
namespace {

using namespace std::chrono_literals;
using api::SessionId;
using Clock = std::chrono::steady_clock;

enum class Stream { Tcp, Tls };
enum class Loss {
    CloseAfterTrying,      // FIN (TLS: close_notify first) after 100 Trying
    GarbageAfterTrying,    // bytes that are no SIP (TLS: no TLS record), then FIN
    EndlessHeader,         // 70 kB of a response header that never ends, then FIN
    CloseWhenEstablished,  // 100, 200, the ACK read, then FIN
};

// A callee for one INVITE on one connection: it stops listening as soon as it has the
// connection, so every later connection to it is refused.
class VanishingCallee {
public:
    VanishingCallee(const PeerNamespace& net, Stream stream, Loss loss, const std::string& certs)
        : stream_(stream), loss_(loss), address_(net.peerAddress()) {
        listenFd_ = net.socketIn(SOCK_STREAM, port_);
        if (listenFd_ < 0 || listen(listenFd_, 4) != 0) return;
        if (stream == Stream::Tls) {
            context_ = SSL_CTX_new(TLS_server_method());
            if (SSL_CTX_use_certificate_file(context_, (certs + "/server.pem").c_str(), SSL_FILETYPE_PEM) != 1 ||
                SSL_CTX_use_PrivateKey_file(context_, (certs + "/server.key").c_str(), SSL_FILETYPE_PEM) != 1)
                return;
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~VanishingCallee() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listenFd_ >= 0) close(listenFd_);
        SSL_CTX_free(context_);
    }

    int port() const { return port_; }
    std::string uri() const {
        return "sip:bob@" + address_ + ":" + std::to_string(port_) +
               (stream_ == Stream::Tls ? ";transport=tls" : ";transport=tcp");
    }
    bool gone() const { return gone_; }
    bool tried() const { return trying_; }
    std::string log() const {
        std::lock_guard lock(mutex_);
        return log_;
    }

private:
    void note(const std::string& line) {
        std::lock_guard lock(mutex_);
        log_ += line + "\n";
    }
    bool waitReadable(int fd) {
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) return true;
        }
        return false;
    }
    // The next whole message that starts with prefix (others are skipped); "" when the
    // connection ends first.
    std::string readMessage(const std::string& prefix) {
        return connection_.read(prefix, std::chrono::hours(1), &stop_, [this](const std::string& message) {
            note("in: " + message.substr(0, message.find("\r\n")));
        });
    }
    void serve() {
        if (!waitReadable(listenFd_)) return;
        const int fd = accept(listenFd_, nullptr, nullptr);
        close(listenFd_);
        listenFd_ = -1;
        if (fd < 0) return;
        if (!connection_.take(fd, context_)) note("handshake failed");
        const std::string invite = readMessage("INVITE ");
        if (!invite.empty()) {
            connection_.write(answer(invite, "100 Trying", "bob"));
            note("out: 100");
            trying_ = true;
            if (loss_ == Loss::GarbageAfterTrying)
                connection_.writeRaw(std::string("\x01\x02 no SIP here\r\n\r\n", 19));  // past TLS too
            if (loss_ == Loss::EndlessHeader) {
                std::string endless = "SIP/2.0 180 Ringing\r\n";
                while (endless.size() < 70000) endless += "X-Filler: " + std::string(60, 'x') + "\r\n";
                connection_.write(endless);
                note("out: endless header");
            }
            if (loss_ == Loss::CloseWhenEstablished) {
                const std::string contact = "Contact: <" + uri() + ">\r\nContent-Type: application/sdp\r\n";
                std::string ok = answer(invite, "200 OK", "bob", contact);
                ok.replace(ok.rfind("Content-Length: 0"), 17, "Content-Length: " + std::to_string(kRawPeerOffer.size()));
                connection_.write(ok + kRawPeerOffer);
                note("out: 200");
                readMessage("ACK ");
            }
        }
        connection_.close(loss_ == Loss::CloseAfterTrying);
        note("closed");
        gone_ = true;
    }

    Stream stream_;
    Loss loss_;
    std::string address_;
    int listenFd_ = -1;
    int port_ = 0;
    SSL_CTX* context_ = nullptr;
    StreamPeerConnection connection_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> trying_{false};  // the INVITE came and 100 Trying went back
    std::atomic<bool> gone_{false};
    mutable std::mutex mutex_;
    std::string log_;
    std::thread thread_;
};

template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!condition() && Clock::now() < end) std::this_thread::sleep_for(10ms);
    return condition();
}

bool endOfCall(const CallPeer& us) {
    for (int type : us.events())
        if (type == SIP_EVENT_INVITE_FAILURE || type == SIP_EVENT_INVITE_CLOSED) return true;
    return false;
}

std::string shown(const std::vector<int>& events) {
    std::string text;
    for (int type : events) text += std::to_string(type) + " ";
    return text;
}

// How long the call is watched for an end of its own after the peer is gone: the
// connection's close is seen within milliseconds, so an end it caused falls inside.
constexpr auto kQuietWatch = 3s;
// The user's hang-up frees the line within this, whatever became of its CANCEL or BYE.
constexpr auto kHangUpLimit = 5s;
// Generous against a busy machine, for a call that the peer refuses outright.
constexpr auto kRefusalLimit = 20s;

// A core on our side of the namespace whose one line calls over the stream type.
std::unique_ptr<CallPeer> streamCaller(const PeerNamespace& net, Stream stream) {
    auto us = std::make_unique<CallPeer>("alice", 1, nullptr, 0, net.localAddress(), nullptr,
                                         stream == Stream::Tls);
    if (us->started && stream == Stream::Tcp) {
        std::lock_guard lock(us->core->coreLock());
        us->started = onFreePort([&](int port) { return us->core->addTcpTransport(port, us->address); }) > 0;
    }
    return us;
}

// From the moment the peer is gone: the call goes on (no event), the user's hang-up
// frees the line with nothing more to hear (our own hang-up raises no event), and the
// line takes the next call, which the gone peer refuses (event 7).
void expectCallWaitsForTheUserAndLineFrees(CallPeer& us, int sessionId, const std::string& uri,
                                           const std::string& name, const std::string& peerLog) {
    const size_t before = us.events().size();
    EXPECT_FALSE(waitFor([&] { return endOfCall(us); }, kQuietWatch))
        << "a closed connection ended the call: " << shown(us.events()) << "\n" << peerLog;
    EXPECT_EQ(us.linesInUse(), 1);

    const auto hungUp = Clock::now();
    us.core->terminateCall(SessionId{sessionId});
    const bool freed = waitFor([&] { return us.linesInUse() == 0; }, kHangUpLimit);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - hungUp);
    std::printf("[ %s ] line free %lld ms after the hang-up\n", name.c_str(), static_cast<long long>(took.count()));
    ASSERT_TRUE(freed) << "events: " << shown(us.events());
    EXPECT_EQ(us.events().size(), before) << "our own hang-up raised " << shown(us.events());

    EXPECT_GT(us.core->call(uri, true), 0);
    EXPECT_TRUE(waitFor([&] { return us.events().size() > before && us.linesInUse() == 0; }, kRefusalLimit))
        << "events: " << shown(us.events());
    EXPECT_EQ(us.events().back(), SIP_EVENT_INVITE_FAILURE) << shown(us.events());
}

struct LossCase {
    const char* name;
    Stream stream;
    Loss loss;
};

class LostConnection : public ::testing::TestWithParam<LossCase> {};

TEST_P(LostConnection, CallWaitsForTheUserWhoseHangUpFreesTheLine) {
    const LossCase& c = GetParam();
    PeerNamespace net("lostconn");
    if (!net.available()) GTEST_SKIP() << net.problem();
    TempDir certs;
    // Without a server the peer's certificate must name the host dialled: its address.
    ASSERT_TRUE(makeTestCertificates(certs.path(), net.peerAddress()));
    const TrustedCa ca(certs / "ca.pem");
    auto us = streamCaller(net, c.stream);
    ASSERT_TRUE(us->started);
    VanishingCallee peer(net, c.stream, c.loss, certs.path());
    ASSERT_GT(peer.port(), 0);

    const int sessionId = us->core->call(peer.uri(), true);
    ASSERT_GT(sessionId, 0);
    ASSERT_TRUE(waitFor([&] { return peer.gone(); }, 10s)) << peer.log();
    ASSERT_TRUE(peer.tried()) << peer.log();
    if (c.loss == Loss::CloseWhenEstablished)
        EXPECT_EQ(us->waitForEvents(2), (std::vector<int>{SIP_EVENT_INVITE_TRYING, SIP_EVENT_INVITE_ANSWERED}));
    expectCallWaitsForTheUserAndLineFrees(*us, sessionId, peer.uri(), c.name, peer.log());
}

// sipp as the callee over TCP: it answers and exits once the ACK is in.
TEST(LostConnectionSipp, CalleeThatExitsLeavesTheCallToTheUser) {
    PeerNamespace net("lostsipp");
    if (!net.available()) GTEST_SKIP() << net.problem();
    auto us = streamCaller(net, Stream::Tcp);
    ASSERT_TRUE(us->started);
    const int sippPort = freeUdpPort();
    SippProcess callee("calls_uas_vanish.xml", sippPort, {"-t", "t1", "-m", "1"},
                       SippHost{net.name(), net.peerAddress()});
    ASSERT_TRUE(waitForTcpListener(sippPort, 10s, callee.pid())) << callee.output();
    const std::string uri = "sip:bob@" + net.peerAddress() + ":" + std::to_string(sippPort) + ";transport=tcp";

    const int sessionId = us->core->call(uri, true);
    ASSERT_GT(sessionId, 0);
    EXPECT_EQ(callee.wait(), 0) << callee.output();
    EXPECT_EQ(us->waitForEvents(2), (std::vector<int>{SIP_EVENT_INVITE_TRYING, SIP_EVENT_INVITE_ANSWERED}));
    expectCallWaitsForTheUserAndLineFrees(*us, sessionId, uri, "sipp_exits_when_established", callee.output());
}

INSTANTIATE_TEST_SUITE_P(
    Peers, LostConnection,
    ::testing::Values(LossCase{"tls_close_after_trying", Stream::Tls, Loss::CloseAfterTrying},
                      LossCase{"tls_garbage_after_trying", Stream::Tls, Loss::GarbageAfterTrying},
                      LossCase{"tls_endless_header", Stream::Tls, Loss::EndlessHeader},
                      LossCase{"tls_close_when_established", Stream::Tls, Loss::CloseWhenEstablished},
                      LossCase{"tcp_close_after_trying", Stream::Tcp, Loss::CloseAfterTrying},
                      LossCase{"tcp_garbage_after_trying", Stream::Tcp, Loss::GarbageAfterTrying},
                      LossCase{"tcp_endless_header", Stream::Tcp, Loss::EndlessHeader},
                      LossCase{"tcp_close_when_established", Stream::Tcp, Loss::CloseWhenEstablished}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvero::test
