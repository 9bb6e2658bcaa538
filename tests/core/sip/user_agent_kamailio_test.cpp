// The user agent against kamailio as registrar (digest authentication), in a network
// namespace of its own: registration over UDP, TCP and TLS from our side of the
// link, a call from another user of the registrar reaching us, and a registrar that
// grants one second at a time.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "kamailio_account.h"
#include "private_hosts.h"
#include "support/peer_namespace.h"
#include "test_certificates.h"

namespace halvero::test {
namespace {

using namespace std::chrono_literals;

struct TransportCase {
    const char* name;
    Transport transport;
    const char* param;  // in our Contact
};

class KamailioRegistrar : public ::testing::TestWithParam<TransportCase> {};

// Registration:  us                     kamailio            bob (sipp)
//   REGISTER (no credentials)      -->
//   401                            <--
//   REGISTER (Authorization)       -->
//   200 (our binding)              <--
//                                      <-- INVITE alice
//   INVITE                         <--
//   486                            -->      486 -->
TEST_P(KamailioRegistrar, RegistersFromOurAddressAndCallsReachUs) {
    const TransportCase& c = GetParam();
    PeerNamespace net;
    REQUIRE_PEERS(net);
    const int port = freeUdpPort();
    const int tlsPort = c.transport == Transport::Tls ? freeUdpPort() : 0;
    KamailioProcess registrar({net.name(), net.peerAddress(), port, tlsPort, 3600, ""});
    ASSERT_TRUE(registrar.waitReady()) << registrar.log();
    const TrustedCa ca(c.transport == Transport::Tls ? registrar.caFile() : "");
    Registered a(c.transport, net.peerAddress(), tlsPort ? tlsPort : port);
    ASSERT_TRUE(signsIn(a, registrar));
    // The registrar lists the binding it holds: our address, and on TCP and TLS
    // the connection's own port (the one it can reach us through).
    const std::string ok = a.lastRegisterOk();
    EXPECT_NE(ok.find("<sip:alice@" + net.localAddress() + ":"), std::string::npos) << ok;
    EXPECT_NE(ok.find(std::string(c.param) + ">"), std::string::npos) << ok;
    EXPECT_EQ(ok.find("127.0.0.1"), std::string::npos) << ok;

    SippProcess bob("net_call_via_registrar.xml", freeUdpPort(),
                    {net.peerAddress() + ":" + std::to_string(port)},
                    {net.name(), net.peerAddress()});
    ASSERT_TRUE(a.core.pumpUntilEvent("incoming", 15s)) << bob.output() << registrar.log();
    a.locked([&] { a.core.rejectCall(a.core.lastIncomingKey, 486, "Busy Here"); });
    ASSERT_TRUE(a.core.pumpUntil([&] { return bob.finished(); }, 15s)) << bob.output();
    EXPECT_EQ(bob.wait(), 0) << bob.output() << bob.messages();
}

INSTANTIATE_TEST_SUITE_P(Transports, KamailioRegistrar,
                         ::testing::Values(TransportCase{"Udp", Transport::Udp, ""},
                                           TransportCase{"Tcp", Transport::Tcp, ";transport=tcp"},
                                           TransportCase{"Tls", Transport::Tls, ";transport=tls"}),
                         [](const auto& info) { return std::string(info.param.name); });

class KamailioStreamCall : public ::testing::TestWithParam<TransportCase> {};

// A call of ours through the registrar over TCP or TLS (its outbound proxy, which
// record-routes) to bob, who hangs up:
//   us                          kamailio               bob (sipp, UDP)
//   REGISTER ... 200        <->
//   INVITE (Contact: the connection's address)  -->      INVITE -->
//   200                         <--                      <-- 200
//   ACK                         -->                      ACK -->
//   BYE (over our connection)   <--                      <-- BYE
//   200                         -->                      200 -->
// The INVITE's Contact names what the registration names: the connection we opened,
// the only way the server reaches us (we accept no TLS connections).
TEST_P(KamailioStreamCall, InviteContactNamesTheConnectionAndTheFarEndsByeComesThroughIt) {
    const TransportCase& c = GetParam();
    PeerNamespace net;
    REQUIRE_PEERS(net);
    const int port = freeUdpPort();
    const int tlsPort = c.transport == Transport::Tls ? freeUdpPort() : 0;
    KamailioProcess registrar({net.name(), net.peerAddress(), port, tlsPort, 3600, ""});
    ASSERT_TRUE(registrar.waitReady()) << registrar.log();
    const TrustedCa ca(c.transport == Transport::Tls ? registrar.caFile() : "");
    Registered a(c.transport, net.peerAddress(), tlsPort ? tlsPort : port, {}, true);
    ASSERT_TRUE(signsIn(a, registrar));
    const std::string binding = settledBinding(a, net.localAddress());
    ASSERT_FALSE(binding.empty()) << a.lastRegisterOk();

    const int bobPort = freeUdpPort();
    SippProcess bob("net_callee_via_proxy.xml", bobPort, {}, {net.name(), net.peerAddress()});
    const std::string offer =
        "v=0\r\no=alice 1 1 IN IP4 " + net.localAddress() + "\r\ns=-\r\nc=IN IP4 " +
        net.localAddress() + "\r\nt=0 0\r\nm=audio 40002 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    a.locked([&] {
        EXPECT_NE(a.core.makeCall(a.aor, "sip:bob@" + net.peerAddress() + ":" + std::to_string(bobPort),
                                  offer),
                  0);
    });
    ASSERT_TRUE(a.core.pumpUntil([&] { return bob.finished(); }, 20s))
        << bob.output() << bob.messages() << registrar.log();
    EXPECT_EQ(bob.wait(), 0) << bob.output() << bob.messages() << registrar.log();
    const std::string seen = bob.messages();
    EXPECT_NE(seen.find("Contact: <sip:alice@" + binding + c.param + ">"), std::string::npos)
        << "binding " << binding << "\n" << seen;
}

INSTANTIATE_TEST_SUITE_P(Transports, KamailioStreamCall,
                         ::testing::Values(TransportCase{"Tcp", Transport::Tcp, ";transport=tcp"},
                                           TransportCase{"Tls", Transport::Tls, ";transport=tls"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The registrar known only by a name in /etc/hosts (a private copy): the name is
// resolved through the system's resolver, the certificate is checked against it,
// and the ClientHello names it (kamailio echoes the SNI it saw).
TEST(KamailioByName, TlsRegistrarNamedInHostsFileIsReachedAndSeesItsNameInSni) {
    REQUIRE_PRIVATE_HOSTS();
    PeerNamespace net;
    REQUIRE_PEERS(net);
    const std::string name = namePrivateHost(net.peerAddress(), "registrar", net.name());
    const int port = freeUdpPort();
    const int tlsPort = freeUdpPort();
    KamailioProcess registrar({net.name(), net.peerAddress(), port, tlsPort, 3600, name});
    ASSERT_TRUE(registrar.waitReady()) << registrar.log();
    const TrustedCa ca(registrar.caFile());
    Registered a(Transport::Tls, name, tlsPort);
    ASSERT_TRUE(signsIn(a, registrar));
    EXPECT_NE(a.lastRegisterOk().find("X-Server-Name: " + name + "\r\n"), std::string::npos)
        << a.lastRegisterOk();
}

// The host names our address: the TLS transport listens there only (not on
// loopback), and the registrar sees it in the REGISTER's Via and in the Contact.
TEST(KamailioGivenAddress, TlsTransportListensOnAndAnnouncesTheHostGivenAddress) {
    PeerNamespace net;
    REQUIRE_PEERS(net);
    const int port = freeUdpPort();
    const int tlsPort = freeUdpPort();
    KamailioProcess registrar({net.name(), net.peerAddress(), port, tlsPort, 3600, ""});
    ASSERT_TRUE(registrar.waitReady()) << registrar.log();
    const TrustedCa ca(registrar.caFile());
    Registered a(Transport::Tls, net.peerAddress(), tlsPort, net.localAddress());
    ASSERT_TRUE(signsIn(a, registrar));
    const std::string ok = a.lastRegisterOk();
    EXPECT_NE(ok.find("Via: SIP/2.0/TLS " + net.localAddress() + ":"), std::string::npos) << ok;
    EXPECT_NE(ok.find("<sip:alice@" + net.localAddress() + ":"), std::string::npos) << ok;
    EXPECT_EQ(ok.find("127.0.0.1"), std::string::npos) << ok;

    auto refused = [&](const std::string& address) {
        const int probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(a.port));
        inet_pton(AF_INET, address.c_str(), &to.sin_addr);
        const bool failed = connect(probe, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0;
        close(probe);
        return failed;
    };
    EXPECT_TRUE(refused("127.0.0.1")) << "a TLS listener on loopback besides the given address";
    EXPECT_FALSE(refused(net.localAddress()));
}

// A registrar that grants one second: one refresh about every second (not a storm
// of them), and the agent still shuts down promptly.
TEST(KamailioShortGrant, OneSecondGrantRefreshesSteadilyAndShutsDown) {
    PeerNamespace net;
    REQUIRE_PEERS(net);
    const int port = freeUdpPort();
    KamailioProcess registrar({net.name(), net.peerAddress(), port, 0, 1, ""});
    ASSERT_TRUE(registrar.waitReady()) << registrar.log();
    Registered a(Transport::Udp, net.peerAddress(), port);
    a.locked([&] { a.core.registerAccount(a.aor, 60); });
    ASSERT_TRUE(a.core.pumpUntil([&] { return a.core.count("registered") >= 3; }, 15s))
        << registrar.log();
    EXPECT_EQ(a.core.events.front(), "registered " + a.aor + " 1");
    // Three answers took two refresh periods of at least a second each; a storm
    // would have raised thousands of events by now.
    EXPECT_LT(a.core.count("registered"), 10);
    EXPECT_FALSE(a.core.has("failed"));
    a.locked([&] { a.core.agent()->shutdownDum(); });
    EXPECT_TRUE(a.core.pumpUntil([&] { return a.core.agent()->isDumShutdown(); }, 5s));
}

}  // namespace
}  // namespace halvero::test
