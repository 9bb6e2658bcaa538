// Calls through kamailio (registrar and record-routing proxy, in a network namespace
// of the test's own) over TCP and TLS, whose connection the proxy closes in the middle
// of the call: when it has been idle for a few seconds, or because the proxy crashed
// and was started again. Either side may close a connection, and the next request
// opens another: the call goes on (no event, no BYE to the far end), our hang-up later
// reaches the far end over a new connection, and the registration follows its flow
// onto a new connection, so that a call to us through the restarted proxy rings.
//   us (TCP/TLS)                 kamailio                  bob (sipp, UDP)
//   REGISTER ... 200        <->
//   INVITE                       -->                       INVITE -->
//   200, ACK                    <->                        <-> 200, ACK
//   (the connection closes: idle, or kamailio killed and started again)
//   REGISTER ... 200 (new connection) <->
//                                <-- INVITE alice          <-- carol (sipp)
//   BYE (new connection)         -->                       BYE -->
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "kamailio_account.h"
#include "support/peer_namespace.h"
#include "test_certificates.h"

namespace halvero::test {
namespace {

using namespace std::chrono_literals;

// Below the 30 s keep-alive of the registration, so every connection of ours is closed
// by the proxy while the call lasts.
constexpr int kProxyIdleSec = 6;

enum class Loss { ProxyClosesIdleConnection, ProxyRestarts };

struct ProxyCase {
    const char* name;
    Transport transport;
    Loss loss;
};

bool callEnded(const RecordingCore& core, int key) {
    return core.has("closed " + std::to_string(key)) || core.has("failure " + std::to_string(key));
}

class ProxyConnection : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(ProxyConnection, CallOutlivesTheConnectionAndTheRegistrationFollowsIt) {
    const ProxyCase& c = GetParam();
    PeerNamespace net;
    REQUIRE_PEERS(net);
    const int port = freeUdpPort();
    const int tlsPort = c.transport == Transport::Tls ? freeUdpPort() : 0;
    KamailioProcess proxy({net.name(), net.peerAddress(), port, tlsPort, 3600, "",
                           c.loss == Loss::ProxyClosesIdleConnection ? kProxyIdleSec : 0});
    ASSERT_TRUE(proxy.waitReady()) << proxy.log();
    const TrustedCa ca(c.transport == Transport::Tls ? proxy.caFile() : "");
    Registered a(c.transport, net.peerAddress(), tlsPort ? tlsPort : port, {}, true);
    ASSERT_TRUE(signsIn(a, proxy));
    ASSERT_FALSE(settledBinding(a, net.localAddress()).empty()) << a.lastRegisterOk();

    const int bobPort = freeUdpPort();
    SippProcess bob("net_callee_waits_for_bye.xml", bobPort, {"-timeout", "180s"},
                    {net.name(), net.peerAddress()});
    const std::string offer =
        "v=0\r\no=alice 1 1 IN IP4 " + net.localAddress() + "\r\ns=-\r\nc=IN IP4 " +
        net.localAddress() + "\r\nt=0 0\r\nm=audio 40002 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    int key = 0;
    a.locked([&] { key = a.core.makeCall(a.aor, "sip:bob@" + net.peerAddress() + ":" + std::to_string(bobPort), offer); });
    ASSERT_NE(key, 0);
    ASSERT_TRUE(a.core.pumpUntilEvent("answered " + std::to_string(key), 10s)) << bob.output() << proxy.log();
    const int registrations = a.core.count("registered");

    if (c.loss == Loss::ProxyRestarts) {
        a.core.pumpUntil([] { return false; }, 3s);  // into the call
        proxy.crash();
        proxy.restart();
        ASSERT_TRUE(proxy.waitReady()) << proxy.log();
        // The flow went with the proxy: the account is registered again over a new one
        // (and not only at its refresh, an hour away) in time for a call 10 s later.
        a.core.pumpUntil([&] { return a.core.count("registered") > registrations || callEnded(a.core, key); }, 10s);
        ASSERT_FALSE(callEnded(a.core, key)) << "a closed connection ended the call";
        ASSERT_GT(a.core.count("registered"), registrations) << proxy.log();
        SippProcess carol("net_call_via_registrar.xml", freeUdpPort(),
                          {net.peerAddress() + ":" + std::to_string(port)}, {net.name(), net.peerAddress()});
        ASSERT_TRUE(a.core.pumpUntilEvent("incoming", 15s)) << carol.output() << proxy.log();
        a.locked([&] { a.core.rejectCall(a.core.lastIncomingKey, 486, "Busy Here"); });
        ASSERT_TRUE(a.core.pumpUntil([&] { return carol.finished(); }, 15s)) << carol.output();
        EXPECT_EQ(carol.wait(), 0) << carol.output() << carol.messages();
    } else {
        // Each idle close is followed by a new registration over a new connection; two
        // of them take the call through two closes of the proxy.
        a.core.pumpUntil(
            [&] { return a.core.count("registered") >= registrations + 2 || callEnded(a.core, key); },
            std::chrono::seconds(4 * kProxyIdleSec + 10));
        ASSERT_FALSE(callEnded(a.core, key)) << "a closed connection ended the call";
        ASSERT_GE(a.core.count("registered"), registrations + 2) << proxy.log();
    }
    EXPECT_FALSE(callEnded(a.core, key)) << "a closed connection ended the call";
    EXPECT_FALSE(bob.finished()) << bob.messages();

    a.locked([&] { a.core.endSession(key); });
    ASSERT_TRUE(a.core.pumpUntil([&] { return bob.finished(); }, 15s)) << bob.messages() << proxy.log();
    EXPECT_EQ(bob.wait(), 0) << bob.output() << bob.messages() << proxy.log();
}

INSTANTIATE_TEST_SUITE_P(
    Proxy, ProxyConnection,
    ::testing::Values(ProxyCase{"TlsIdleClose", Transport::Tls, Loss::ProxyClosesIdleConnection},
                      ProxyCase{"TlsRestart", Transport::Tls, Loss::ProxyRestarts},
                      ProxyCase{"TcpIdleClose", Transport::Tcp, Loss::ProxyClosesIdleConnection},
                      ProxyCase{"TcpRestart", Transport::Tcp, Loss::ProxyRestarts}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvero::test
