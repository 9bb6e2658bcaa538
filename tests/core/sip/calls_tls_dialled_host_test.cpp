// TLS calls to peers on another host (a network namespace of the test's own). Without
// a server the callee must prove to be the host dialled, by its address or by a name
// of the hosts file, whatever the account's own host is; through an outbound proxy
// the proxy must.
//   us (account on our address)        callee (another host)
//   ClientHello (SNI: a dialled name) -->
//   certificate                       <--   checked against the dialled host
//   INVITE, ACK, BYE                  -->   only when it names that host
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "calls_peer.h"
#include "core/sip/user_agent.h"
#include "private_hosts.h"
#include "recording_core.h"
#include "sipp_process.h"
#include "sipp_tls_front.h"
#include "support/peer_namespace.h"
#include "support/temp_dir.h"
#include "test_certificates.h"

namespace halvero::test {
namespace {

using namespace std::chrono_literals;
using api::SessionId;

template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    return condition();
}

bool has(const std::vector<int>& events, int type) {
    return std::find(events.begin(), events.end(), type) != events.end();
}

std::string shown(const std::vector<int>& events) {
    std::string text;
    for (int type : events) text += std::to_string(type) + " ";
    return text;
}

enum class Dial { Address, Name };
enum class Certified { DialledHost, AccountHost };

struct DialCase {
    const char* name;
    Dial dial;
    Certified certified;  // what the callee's certificate names
    bool answered;
};

class DirectTlsCall : public ::testing::TestWithParam<DialCase> {};

// sipp as the callee behind socat's TLS: answered when its certificate names the host
// dialled; refused in the handshake when it names the account's host instead (our
// alert names the certificate, and sipp never sees a SIP message).
TEST_P(DirectTlsCall, CalleeCertificateMustNameTheDialledHost) {
    const DialCase& c = GetParam();
    if (c.dial == Dial::Name) REQUIRE_PRIVATE_HOSTS();
    if (!SippTlsFront::installed()) GTEST_SKIP() << "socat not installed";
    PeerNamespace net("tlsdial");
    if (!net.available()) GTEST_SKIP() << net.problem();
    const std::string host =
        c.dial == Dial::Name ? namePrivateHost(net.peerAddress(), "callee", net.name()) : net.peerAddress();
    const SippHost far{net.name(), net.peerAddress()};
    const int sippPort = freeUdpPort();
    const int tlsPort = freeUdpPort();
    // Our account's host is our own address (no server): sip:alice@<local address>.
    const bool byName = c.dial == Dial::Name && c.certified == Certified::DialledHost;
    SippTlsFront front(far, tlsPort, sippPort,
                       c.certified == Certified::AccountHost ? net.localAddress() : net.peerAddress(),
                       byName ? host : "");
    const std::string uri = "sip:bob@" + host + ":" + std::to_string(tlsPort) + ";transport=tls";
    SippProcess callee("calls_uas_answer_keyed_contact.xml", sippPort,
                       {"-t", "t1", "-m", "1", "-key", "peer_contact", uri}, far);
    ASSERT_TRUE(front.waitReady()) << front.output();
    ASSERT_TRUE(waitForTcpListener(sippPort, 10s, callee.pid())) << callee.output();
    const TrustedCa ca(front.caFile());
    CallPeer us("alice", 1, {}, 0, net.localAddress(), {}, true);
    ASSERT_TRUE(us.started);

    const int session = us.core->call(uri, true);
    ASSERT_GT(session, 0);
    ASSERT_TRUE(waitFor([&] {
        const std::vector<int> events = us.events();
        return has(events, SIP_EVENT_INVITE_ANSWERED) || has(events, SIP_EVENT_INVITE_FAILURE);
    }, 20s)) << shown(us.events()) << callee.output() << front.output();
    EXPECT_EQ(has(us.events(), SIP_EVENT_INVITE_ANSWERED), c.answered)
        << shown(us.events()) << front.output();
    if (c.answered) {
        us.core->terminateCall(SessionId{session});
        EXPECT_EQ(callee.wait(), 0) << callee.output() << callee.messages();
    } else {
        EXPECT_TRUE(callee.receivedMessages().empty()) << callee.messages();
        EXPECT_TRUE(front.waitForOutput("alert bad certificate")) << front.output();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Callees, DirectTlsCall,
    ::testing::Values(DialCase{"address_certified", Dial::Address, Certified::DialledHost, true},
                      DialCase{"name_certified", Dial::Name, Certified::DialledHost, true},
                      DialCase{"address_account_host_certified", Dial::Address, Certified::AccountHost, false},
                      DialCase{"name_account_host_certified", Dial::Name, Certified::AccountHost, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The ClientHello names the host dialled: openssl s_server shows the certificate for
// that name only to a ClientHello that names it (its default one, from a CA we trust
// as well, names another host), so only then does our side finish the handshake.
TEST(DirectTlsCallByName, ClientHelloNamesTheDialledHost) {
    REQUIRE_PRIVATE_HOSTS();
    PeerNamespace net("tlssni");
    if (!net.available()) GTEST_SKIP() << net.problem();
    const std::string name = namePrivateHost(net.peerAddress(), "callee", net.name());
    TempDir named;
    TempDir other;
    ASSERT_TRUE(makeTestCertificates(named.path(), net.peerAddress(), name));
    ASSERT_TRUE(makeTestCertificates(other.path(), net.peerAddress(), "elsewhere.halvero.test"));
    std::ofstream(named / "both.pem") << std::ifstream(named / "ca.pem").rdbuf()
                                      << std::ifstream(other / "ca.pem").rdbuf();
    const int port = freeUdpPort();
    // -rev: it answers by itself (it would end at once on its empty input otherwise).
    PeerProcess server({"ip", "netns", "exec", net.name(), "openssl", "s_server", "-rev",
                        "-accept", net.peerAddress() + ":" + std::to_string(port),
                        "-cert", other / "server.pem", "-key", other / "server.key",
                        "-servername", name, "-cert2", named / "server.pem", "-key2", named / "server.key"},
                       named.path());
    ASSERT_TRUE(waitForTcpListener(port, 10s, server.pid())) << server.output();
    const TrustedCa ca(named / "both.pem");
    CallPeer us("alice", 1, {}, 0, net.localAddress(), {}, true);
    ASSERT_TRUE(us.started);

    const int session = us.core->call("sip:bob@" + name + ":" + std::to_string(port) + ";transport=tls", true);
    ASSERT_GT(session, 0);
    EXPECT_TRUE(server.waitForOutput("CONNECTION ESTABLISHED", 20s)) << server.output() << shown(us.events());
    us.core->terminateCall(SessionId{session});
    server.stop();
}

// Through an outbound proxy every connection goes to the proxy, and the proxy is who
// must prove itself, not the callee named in the request:
//   us (account on our address)          proxy (sipp behind socat's TLS, another host)
//   INVITE sip:bob@callee.invalid
//     Route: <sip:proxy;lr>          -->   certificate for the proxy's address
//   200, ACK, BYE                   <->
TEST(TlsThroughProxy, TheProxyNotTheCalleeMustProveItself) {
    if (!SippTlsFront::installed()) GTEST_SKIP() << "socat not installed";
    PeerNamespace net("tlsproxy");
    if (!net.available()) GTEST_SKIP() << net.problem();
    const SippHost far{net.name(), net.peerAddress()};
    const int sippPort = freeUdpPort();
    const int tlsPort = freeUdpPort();
    SippTlsFront front(far, tlsPort, sippPort);
    const std::string proxyUri = "sip:" + net.peerAddress() + ":" + std::to_string(tlsPort) + ";transport=tls";
    SippProcess proxy("calls_uas_answer_keyed_contact.xml", sippPort,
                      {"-t", "t1", "-m", "1", "-key", "peer_contact", proxyUri}, far);
    ASSERT_TRUE(front.waitReady()) << front.output();
    ASSERT_TRUE(waitForTcpListener(sippPort, 10s, proxy.pid())) << proxy.output();
    const TrustedCa ca(front.caFile());

    RecordingCore core;
    core.setAgent(sip::createUserAgent(core, true));
    ASSERT_NE(core.agent(), nullptr);
    const std::string aor = "sip:alice@" + net.localAddress();
    int call = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(core.coreLock());
        ASSERT_GT(onFreePort([&](int port) { return core.addTlsTransport(port, net.localAddress()); }), 0);
        core.agent()->startStackThread();
        core.startUp(aor, "secret", "alice", "", "", 0, "Halvero-Test/1.0", net.peerAddress(), tlsPort);
        const std::string offer = "v=0\r\no=alice 1 1 IN IP4 " + net.localAddress() + "\r\ns=-\r\nc=IN IP4 " +
                                  net.localAddress() + "\r\nt=0 0\r\nm=audio 40002 RTP/AVP 0\r\n";
        call = core.makeCall(aor, "sip:bob@callee.invalid", offer);
    }
    ASSERT_NE(call, 0);
    ASSERT_TRUE(core.pumpUntil([&] { return core.has("answered ") || core.has("failure "); }, 20s))
        << proxy.output() << front.output();
    ASSERT_TRUE(core.has("answered " + std::to_string(call))) << core.events.back() << front.output();
    {
        std::lock_guard<std::recursive_mutex> guard(core.coreLock());
        core.endSession(call);
    }
    ASSERT_TRUE(core.pumpUntil([&] { return proxy.finished(); }, 20s)) << proxy.output();
    EXPECT_EQ(proxy.wait(), 0) << proxy.output() << proxy.messages();
}

}  // namespace
}  // namespace halvero::test
