// The public address of the SIP socket, found by STUN before the registration and
// named in the Contact: a responder with a fixed mapping (as behind a NAT), answers
// that must be ignored, a silent server, and coturn in STUN-only mode as an
// independent server, also reached through a network namespace of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/sip/stun_client.h"
#include "core/sip/user_agent.h"
#include "calls_peer.h"
#include "raw_peer.h"
#include "recording_core.h"
#include "sipp_process.h"
#include "support/peer_namespace.h"
#include "support/peer_process.h"
#include "support/stun_responder.h"
#include "support/temp_dir.h"

namespace halvero::test {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kNatAddress = 0xcb007107;  // 203.0.113.7
constexpr uint16_t kNatPort = 40123;
const std::string kNatContact = "<sip:alice@203.0.113.7:40123>";

// An agent whose SIP transport is the STUN one, bound to localAddress, and whose
// account registers with server:serverPort; driven as the facade drives it.
struct StunAgent {
    RecordingCore core;
    sip::UserAgent* agent = nullptr;
    int port = 0;
    std::string aor;

    StunAgent(const std::string& localAddress, const std::string& server, int serverPort) {
        core.setAgent(sip::createUserAgent(core, false));
        agent = dynamic_cast<sip::UserAgent*>(core.agent());
        std::lock_guard<std::recursive_mutex> guard(core.coreLock());
        port = onFreePort([&](int candidate) {
            return core.addUdpStunTransport(candidate, 1, localAddress);
        });
        agent->startStackThread();
        aor = "sip:alice@" + server + ":" + std::to_string(serverPort);
        core.startUp(aor, "secret", "alice", "", server, serverPort, "Halvero-Test/1.0", "", 0);
    }
    // What the facade's registration does: discover, then register.
    void registerWithStun(const std::string& stunServer, int stunPort) {
        std::lock_guard<std::recursive_mutex> guard(core.coreLock());
        core.discoverPublicAddress(stunServer, stunPort);
        core.registerAccount(aor, 600);
    }
    std::string localContact(const std::string& address) const {
        return "<sip:alice@" + address + ":" + std::to_string(port) + ">";
    }
};

// Mapping found:  us                  STUN (fixed mapping)     registrar
//   binding request from the SIP port -->
//   answer 203.0.113.7:40123          <--
//   REGISTER, Contact: public         ------------------------->
//   200, our Contact ;expires=77      <-------------------------   event: 77 s
//   INVITE, Contact: public           ------------------------->
TEST(PublicAddress, MappingIsTheContactOfRegisterAndInvite) {
    StunResponder stun;
    stun.setMapping(kNatAddress, kNatPort);
    RawPeer registrar;
    StunAgent a("127.0.0.1", "127.0.0.1", registrar.port());
    a.registerWithStun("127.0.0.1", stun.port());
    const std::string reg = registrar.receiveStarting("REGISTER");
    ASSERT_FALSE(reg.empty());
    EXPECT_EQ(headerValue(reg, "Contact"), kNatContact);
    EXPECT_EQ(stun.requestsSeen(), 1);
    // The registrar lists another binding first: the expiry is the public one's.
    registrar.sendTo(a.port, answer(reg, "200 OK", "r",
                                    "Contact: " + a.localContact("127.0.0.1") +
                                        ";expires=30, " + kNatContact + ";expires=77\r\n"));
    ASSERT_TRUE(a.core.pumpUntilEvent("registered", 10s));
    EXPECT_EQ(a.core.events.front(), "registered " + a.aor + " 77");

    std::lock_guard<std::recursive_mutex> guard(a.core.coreLock());
    a.core.makeCall(a.aor, "sip:bob@127.0.0.1:" + std::to_string(registrar.port()), "");
    const std::string invite = registrar.receiveStarting("INVITE");
    EXPECT_NE(headerValue(invite, "Contact").find("@203.0.113.7:40123"), std::string::npos)
        << invite;
}

// Answers that must not count: each try waits for its own answer from the server,
// and after the tries the REGISTER goes out with the local Contact. The
// registration call itself returns before any try has ended.
TEST(PublicAddress, IgnoredAnswersLeaveTheLocalContact) {
    struct Case {
        const char* name;
        StunResponder::Mode mode;
        uint32_t address;  // a fixed mapping, 0 for the request's source
        uint16_t port;
    } cases[] = {
        {"silent", StunResponder::Mode::Silent, 0, 0},
        {"another transaction", StunResponder::Mode::WrongTransaction, 0, 0},
        {"another source port", StunResponder::Mode::OtherSource, 0, 0},
        {"multicast mapping", StunResponder::Mode::XorMapped, 0xe0000005, 5000},
        {"port 0", StunResponder::Mode::XorMapped, kNatAddress, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StunResponder stun(c.mode);
        if (c.address != 0) stun.setMapping(c.address, c.port);
        RawPeer registrar;
        StunAgent a("127.0.0.1", "127.0.0.1", registrar.port());
        a.agent->setDiscoveryTiming({300ms, 3});
        a.registerWithStun("127.0.0.1", stun.port());
        EXPECT_EQ(registrar.receive(150ms), "") << "REGISTER before the tries ran out";
        const std::string reg = registrar.receiveStarting("REGISTER");
        ASSERT_FALSE(reg.empty());
        EXPECT_EQ(headerValue(reg, "Contact"), a.localContact("127.0.0.1"));
        EXPECT_EQ(stun.requestsSeen(), 3);
    }
}

// Through the facade: a silent server leaves the registration call returning at
// at once (nothing waits under the core lock); the REGISTER waits for the tries (15 s), and a
// shut-down meanwhile ends the discovery.
TEST(PublicAddress, FacadeRegistrationDoesNotWaitForTheServer) {
    StunResponder stun(StunResponder::Mode::Silent);
    RawPeer registrar;
    RecordingEventSink sink;
    auto core = startAccountCore(sink, registrar.port(), stun.port());
    ASSERT_TRUE(core);
    // Had it waited for the tries, all three requests and the REGISTER would be out.
    ASSERT_TRUE(core->registerServer(600));
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (stun.requestsSeen() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(stun.requestsSeen(), 1);
    EXPECT_EQ(registrar.receive(300ms), "");
    core->unInitialize();
}

// coturn's binding answers (XOR-MAPPED-ADDRESS of RFC 5389) name what it sees of our
// socket; started in STUN-only mode on a port picked now. Null when it does not answer.
std::unique_ptr<PeerProcess> startCoturn(const TempDir& folder, const std::string& netns,
                                         const std::string& address, int port) {
    std::vector<std::string> args;
    if (!netns.empty()) args = {"ip", "netns", "exec", netns};
    for (const std::string& arg :
         {std::string("turnserver"), std::string("-n"), std::string("--stun-only"),
          std::string("--no-cli"), std::string("--no-tls"), std::string("--no-dtls"),
          std::string("--no-tcp"), "--listening-ip=" + address, "--listening-port=" + std::to_string(port),
          "--pidfile=" + folder.path() + "/turnserver.pid", std::string("--log-file=stdout"),
          std::string("--simple-log")})
        args.push_back(arg);
    auto coturn = std::make_unique<PeerProcess>(args, folder.path());
    // Ready once a binding request from here gets an answer.
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, address.c_str(), &server.sin_addr);
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end && !coturn->finished()) {
        const int probe = socket(AF_INET, SOCK_DGRAM, 0);
        const auto answers = sip::queryStunMappings({probe}, server, {200ms, 100ms});
        close(probe);
        if (answers.front()) return coturn;
    }
    ADD_FAILURE() << "coturn did not answer: " << coturn->output();
    return nullptr;
}

TEST(PublicAddress, CoturnOnLoopbackAnswersTheDiscovery) {
    if (!programExists("turnserver")) GTEST_SKIP() << "coturn is not installed";
    TempDir folder;
    const int stunPort = freeUdpPort();
    auto coturn = startCoturn(folder, "", "127.0.0.1", stunPort);
    ASSERT_TRUE(coturn);
    RawPeer registrar;
    StunAgent a("127.0.0.1", "127.0.0.1", registrar.port());
    // With the tries of 5 s, a REGISTER within 4 s means the first try was answered.
    a.registerWithStun("127.0.0.1", stunPort);
    const std::string reg = registrar.receiveStarting("REGISTER", 4s);
    ASSERT_FALSE(reg.empty()) << coturn->output();
    EXPECT_EQ(headerValue(reg, "Contact"), a.localContact("127.0.0.1"));
}

// Through a namespace of their own: coturn, then the test's responder with its fixed
// mapping; the registrar (sipp) there too. The Contact is what each server reported.
TEST(PublicAddress, ServersInAnotherNamespace) {
    PeerNamespace net;
    if (!net.available()) GTEST_SKIP() << net.problem();
    const int sipPort = 5070;  // inside the peer's own namespace, so free
    {
        SCOPED_TRACE("coturn");
        if (!programExists("turnserver")) GTEST_SKIP() << "coturn is not installed";
        TempDir folder;
        int stunPort = 0;
        const int holder = net.socketIn(SOCK_DGRAM, stunPort);
        ASSERT_GE(holder, 0);
        close(holder);
        auto coturn = startCoturn(folder, net.name(), net.peerAddress(), stunPort);
        ASSERT_TRUE(coturn);
        SippProcess registrar("register_ok.xml", sipPort, {}, {net.name(), net.peerAddress()});
        StunAgent a(net.localAddress(), net.peerAddress(), sipPort);
        a.registerWithStun(net.peerAddress(), stunPort);
        ASSERT_TRUE(a.core.pumpUntilEvent("registered", 4s)) << registrar.output();
        EXPECT_NE(registrar.messages().find("Contact: " + a.localContact(net.localAddress())),
                  std::string::npos)
            << registrar.messages();
        EXPECT_EQ(registrar.wait(), 0);
    }
    {
        SCOPED_TRACE("fixed mapping");
        int stunPort = 0;
        const int socket = net.socketIn(SOCK_DGRAM, stunPort);
        ASSERT_GE(socket, 0);
        StunResponder stun(StunResponder::Mode::XorMapped, socket, stunPort, 0ms);
        stun.setMapping(kNatAddress, kNatPort);
        SippProcess registrar("register_ok.xml", sipPort, {}, {net.name(), net.peerAddress()});
        StunAgent a(net.localAddress(), net.peerAddress(), sipPort);
        a.registerWithStun(net.peerAddress(), stunPort);
        ASSERT_TRUE(a.core.pumpUntilEvent("registered", 4s)) << registrar.output();
        EXPECT_EQ(a.core.events.front(), "registered " + a.aor + " 3600");
        EXPECT_NE(registrar.messages().find("Contact: " + kNatContact), std::string::npos)
            << registrar.messages();
        EXPECT_EQ(registrar.wait(), 0);
    }
}

}  // namespace
}  // namespace halvero::test
