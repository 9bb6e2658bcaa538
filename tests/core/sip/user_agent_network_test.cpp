// The user agent against peers in a network namespace of their own: requests leave
// through a real interface, so the local address they carry is what a remote server
// sees. Registration recovery, refresh timing, challenges, routes and malformed
// requests, each against sipp.
#include <gtest/gtest.h>

#include "core/sip/user_agent.h"
#include "private_hosts.h"
#include "support/peer_namespace.h"
#include "recording_core.h"
#include "sipp_process.h"

namespace halvero::test {
namespace {

using namespace std::chrono_literals;

struct Account {
    Account(std::string serverAddress, int port, std::string domain = {})
        : server(std::move(serverAddress)), serverPort(port), userDomain(std::move(domain)) {}
    std::string server;
    int serverPort = 0;
    std::string userDomain;
    std::string outboundProxy;
    int outboundProxyPort = 0;
};

struct NetAgent {
    RecordingCore core;
    int port = 0;
    std::string aor;

    // overTcp: the agent's only transport is TCP instead of UDP.
    explicit NetAgent(const Account& account, bool overTcp = false) {
        core.setAgent(sip::createUserAgent(core, false));
        std::lock_guard<std::recursive_mutex> guard(core.coreLock());
        port = onFreePort([&](int candidate) {
            return overTcp ? core.addTcpTransport(candidate) : core.addUdpTransport(candidate);
        });
        core.agent()->startStackThread();
        const std::string host = account.userDomain.empty()
                                     ? account.server + ":" + std::to_string(account.serverPort)
                                     : account.userDomain;
        aor = "sip:alice@" + host;
        core.startUp(aor, "secret", "alice", account.userDomain, account.server,
                     account.serverPort, "Halvero-Test/1.0", account.outboundProxy,
                     account.outboundProxyPort);
    }
    template <typename F>
    void locked(F f) {
        std::lock_guard<std::recursive_mutex> guard(core.coreLock());
        f();
    }
    void unregisterAndWait() {
        locked([&] { core.unregisterAccount(aor); });
        core.pumpUntilEvent("unregistered", 10s);
    }
};

#define REQUIRE_PEER_NET(net) \
    if (!(net).available()) GTEST_SKIP() << "no network namespace for the peer (needs root and iproute2)"

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// "registered" and "failed <code>" in the order they were raised.
std::vector<std::string> registrationSteps(const std::vector<std::string>& events,
                                           const std::string& aor) {
    std::vector<std::string> steps;
    for (const auto& e : events) {
        if (e.rfind("registered", 0) == 0)
            steps.push_back("registered");
        else if (e.rfind("failed " + aor + " ", 0) == 0)
            steps.push_back("failed " + e.substr(8 + aor.size(), 3));
    }
    return steps;
}

// Every REGISTER sipp saw carries our side of the veth pair in Via and Contact.
void expectLocalAddress(const SippProcess& peer, const std::string& local) {
    const std::string log = peer.messages();
    EXPECT_TRUE(contains(log, "Via: SIP/2.0/UDP " + local + ":")) << log;
    EXPECT_TRUE(contains(log, "Contact: <sip:alice@" + local + ":")) << log;
    EXPECT_FALSE(contains(log, "127.0.0.1")) << log;
}

// Recovery:  us                     registrar
//   REGISTER                  -->
//   200 (Expires 2)           <--   event: registered
//   REGISTER (refresh)        -->
//   503 (Retry-After 2)       <--   event: failed 503
//   (nothing for 1 s at least)
//   REGISTER                  -->
//   200                       <--   event: registered
TEST(NetworkRegistration, RefreshRefusedWith503IsRetriedAfterRetryAfterAndRecovers) {
    PeerNamespace net;
    REQUIRE_PEER_NET(net);
    const int serverPort = freeUdpPort();
    SippProcess registrar("net_register_recover.xml", serverPort, {},
                          {net.name(), net.peerAddress()});
    NetAgent a({net.peerAddress(), serverPort});
    a.locked([&] { a.core.registerAccount(a.aor, 60); });
    ASSERT_TRUE(a.core.pumpUntil([&] { return a.core.count("registered") >= 2; }, 15s))
        << registrar.output();
    EXPECT_EQ(registrationSteps(a.core.events, a.aor),
              (std::vector<std::string>{"registered", "failed 503", "registered"}));
    a.unregisterAndWait();
    EXPECT_EQ(registrar.wait(), 0) << registrar.output();
    expectLocalAddress(registrar, net.localAddress());
}

// Final refusals: a 403, and a second challenge to the request that answered the
// first (wrong credentials), are reported once and not retried.
TEST(NetworkRegistration, RefusalIsFinal) {
    const struct {
        const char* scenario;
        const char* failure;
    } cases[] = {
        {"net_register_final.xml", " 403 Forbidden"},
        {"net_register_rechallenged.xml", " 401 Unauthorized"},
    };
    for (const auto& c : cases) {
        PeerNamespace net;
        REQUIRE_PEER_NET(net);
        const int serverPort = freeUdpPort();
        SippProcess registrar(c.scenario, serverPort, {}, {net.name(), net.peerAddress()});
        NetAgent a({net.peerAddress(), serverPort});
        a.locked([&] { a.core.registerAccount(a.aor, 60); });
        ASSERT_TRUE(a.core.pumpUntilEvent("failed", 10s)) << c.scenario << registrar.output();
        EXPECT_EQ(a.core.events.front(), "failed " + a.aor + c.failure);
        // sipp fails when another REGISTER comes within 2.5 s.
        ASSERT_TRUE(a.core.pumpUntil([&] { return registrar.finished(); }, 15s));
        EXPECT_EQ(registrar.wait(), 0) << c.scenario << registrar.output();
        EXPECT_EQ(a.core.count("failed"), 1) << c.scenario;
    }
}

// A registrar behind NAT rewrites our Contact and grants 3 s on it alone: the
// refresh follows those 3 s, not the 60 s asked for.
TEST(NetworkRegistration, RewrittenContactGrantTimesTheRefresh) {
    PeerNamespace net;
    REQUIRE_PEER_NET(net);
    const int serverPort = freeUdpPort();
    SippProcess registrar("net_register_rewritten.xml", serverPort, {},
                          {net.name(), net.peerAddress()});
    NetAgent a({net.peerAddress(), serverPort});
    a.locked([&] { a.core.registerAccount(a.aor, 60); });
    ASSERT_TRUE(a.core.pumpUntil([&] { return a.core.count("registered") >= 2; }, 10s))
        << registrar.output();
    EXPECT_EQ(a.core.events.front(), "registered " + a.aor + " 3");
    a.unregisterAndWait();
    EXPECT_EQ(registrar.wait(), 0) << registrar.output();
}

// Every REGISTER is challenged with a new nonce and no stale=true: each refresh
// answers its own challenge and the registration holds.
TEST(NetworkRegistration, FreshChallengeOnEveryRefreshIsAnswered) {
    PeerNamespace net;
    REQUIRE_PEER_NET(net);
    const int serverPort = freeUdpPort();
    SippProcess registrar("net_register_fresh_nonce.xml", serverPort, {},
                          {net.name(), net.peerAddress()});
    NetAgent a({net.peerAddress(), serverPort});
    a.locked([&] { a.core.registerAccount(a.aor, 60); });
    ASSERT_TRUE(a.core.pumpUntil([&] { return a.core.count("registered") >= 3; }, 15s))
        << registrar.output();
    EXPECT_FALSE(a.core.has("failed"));
    a.unregisterAndWait();
    EXPECT_EQ(registrar.wait(), 0) << registrar.output();
}

int sentSubscribes(const RecordingCore& core, const std::string& expires) {
    int n = 0;
    for (const auto& message : core.traces)
        n += message.rfind("SUBSCRIBE ", 0) == 0 &&
             message.find("\r\nExpires: " + expires + "\r\n") != std::string::npos;
    return n;
}

// A notifier that refuses the message-summary subscription is not asked again on
// every refresh of the registration (the facade asks after each success).
TEST(NetworkSubscription, RefusedSummarySubscriptionIsNotResentOnRefresh) {
    PeerNamespace net;
    REQUIRE_PEER_NET(net);
    const int serverPort = freeUdpPort();
    SippProcess server("net_summary_refused.xml", serverPort, {"-m", "2"},
                       {net.name(), net.peerAddress()});
    NetAgent a({net.peerAddress(), serverPort});
    a.locked([&] { a.core.registerAccount(a.aor, 60); });
    ASSERT_TRUE(a.core.pumpUntilEvent("registered", 10s)) << server.output();
    a.locked([&] { a.core.subscribeMessageSummary(a.aor); });
    ASSERT_TRUE(a.core.pumpUntilEvent("trace SIP/2.0 489", 10s)) << server.output();
    ASSERT_TRUE(a.core.pumpUntil([&] { return a.core.count("registered") >= 2; }, 10s));
    a.locked([&] { a.core.subscribeMessageSummary(a.aor); });
    a.unregisterAndWait();
    EXPECT_EQ(sentSubscribes(a.core, "3600"), 1);
    EXPECT_EQ(server.wait(), 0) << server.output();
}

// Sign-out and shut-down both end the subscription: one unsubscribe goes out.
TEST(NetworkSubscription, SummarySubscriptionIsEndedOnceAtShutDown) {
    PeerNamespace net;
    REQUIRE_PEER_NET(net);
    const int serverPort = freeUdpPort();
    SippProcess server("net_summary_ended.xml", serverPort, {"-m", "2"},
                       {net.name(), net.peerAddress()});
    NetAgent a({net.peerAddress(), serverPort});
    a.locked([&] { a.core.registerAccount(a.aor, 3600); });
    ASSERT_TRUE(a.core.pumpUntilEvent("registered", 10s)) << server.output();
    a.locked([&] { a.core.subscribeMessageSummary(a.aor); });
    // The notifier has accepted once sipp logged its 200 to the SUBSCRIBE.
    ASSERT_TRUE(a.core.pumpUntil(
        [&] {
            const std::string log = server.messages();
            const size_t ok = log.find("SIP/2.0 200 OK");
            return ok != std::string::npos &&
                   log.find(" SUBSCRIBE", log.find("CSeq:", ok)) != std::string::npos &&
                   log.find("Event: message-summary") != std::string::npos;
        },
        10s))
        << server.output();
    // As the facade shuts down: sign-out, its answer, then the stack's shut-down.
    a.unregisterAndWait();
    a.locked([&] { a.core.agent()->shutdownDum(); });
    EXPECT_TRUE(a.core.pumpUntil([&] { return a.core.agent()->isDumShutdown(); }, 10s));
    EXPECT_EQ(server.wait(), 0) << server.output() << server.messages();
    EXPECT_EQ(sentSubscribes(a.core, "0"), 1);
}

// A server address no packet can reach from here: the failure is reported at once.
TEST(NetworkRegistration, UnreachableServerFailsAtOnce) {
    NetAgent a({"255.255.255.255", 5060});
    a.locked([&] { a.core.registerAccount(a.aor, 60); });
    ASSERT_TRUE(a.core.pumpUntilEvent("failed", 2s));
    EXPECT_EQ(a.core.events.front().rfind("failed " + a.aor + " 503 ", 0), 0u)
        << a.core.events.front();
}

// User Domain set: the server is the outbound proxy. REGISTER is for the domain and
// a call to a full URI on another host goes through the proxy too.
TEST(NetworkRoutes, UserDomainRoutesRegisterAndCallsThroughTheServer) {
    PeerNamespace net;
    REQUIRE_PEER_NET(net);
    const int serverPort = freeUdpPort();
    SippProcess proxy("net_proxy_route.xml", serverPort, {"-m", "2"},
                      {net.name(), net.peerAddress()});
    NetAgent a({net.peerAddress(), serverPort, "example.test"});
    a.locked([&] { a.core.registerAccount(a.aor, 3600); });
    ASSERT_TRUE(a.core.pumpUntilEvent("registered", 10s)) << proxy.output();
    int key = 0;
    a.locked([&] { key = a.core.makeCall(a.aor, "sip:bob@192.0.2.99", ""); });
    EXPECT_NE(key, 0);
    ASSERT_TRUE(a.core.pumpUntil([&] { return proxy.finished(); }, 15s))
        << proxy.output() << proxy.messages();
    EXPECT_EQ(proxy.wait(), 0) << proxy.output() << proxy.messages();
    expectLocalAddress(proxy, net.localAddress());
}

// Two servers, each behind its own interface: each agent's REGISTER leaves from the
// address that routes towards its server.
TEST(NetworkAddresses, EachRequestLeavesFromTheAddressTowardsItsServer) {
    PeerNamespace first;
    REQUIRE_PEER_NET(first);
    PeerNamespace second;
    REQUIRE_PEER_NET(second);
    const int port1 = freeUdpPort();
    const int port2 = freeUdpPort();
    SippProcess registrar1("register_ok.xml", port1, {}, {first.name(), first.peerAddress()});
    SippProcess registrar2("register_ok.xml", port2, {}, {second.name(), second.peerAddress()});
    NetAgent a({first.peerAddress(), port1});
    NetAgent b({second.peerAddress(), port2});
    a.locked([&] { a.core.registerAccount(a.aor, 3600); });
    b.locked([&] { b.core.registerAccount(b.aor, 3600); });
    ASSERT_TRUE(a.core.pumpUntilEvent("registered", 10s)) << registrar1.output();
    ASSERT_TRUE(b.core.pumpUntilEvent("registered", 10s)) << registrar2.output();
    EXPECT_EQ(registrar1.wait(), 0);
    EXPECT_EQ(registrar2.wait(), 0);
    expectLocalAddress(registrar1, first.localAddress());
    expectLocalAddress(registrar2, second.localAddress());
}

// A direct call to a name never contacted before, named in /etc/hosts (a private
// copy), right after a request to loopback: the first INVITE leaves from the address
// towards the callee and carries it in Via and Contact (from loopback it could not
// even leave).
TEST(NetworkNames, FirstInviteToANewNameLeavesFromTheAddressTowardsIt) {
    REQUIRE_PRIVATE_HOSTS();
    PeerNamespace net;
    REQUIRE_PEER_NET(net);
    const std::string name = namePrivateHost(net.peerAddress(), "callee", net.name());
    const int calleePort = freeUdpPort();
    SippProcess callee("calls_uas_busy.xml", calleePort, {}, {net.name(), net.peerAddress()});
    NetAgent a({net.peerAddress(), 5060});  // never registered: its address is only our own
    a.locked([&] {
        EXPECT_NE(a.core.makeCall(a.aor, "sip:nobody@127.0.0.1:" + std::to_string(freeUdpPort()), ""),
                  0);
        EXPECT_NE(a.core.makeCall(a.aor, "sip:bob@" + name + ":" + std::to_string(calleePort), ""),
                  0);
    });
    ASSERT_TRUE(a.core.pumpUntil([&] { return callee.finished(); }, 15s))
        << callee.output() << callee.messages();
    EXPECT_EQ(callee.wait(), 0) << callee.output() << callee.messages();
    expectLocalAddress(callee, net.localAddress());
}

struct RequestTransport {
    const char* name;
    bool tcp;
};

class NetworkRequests : public ::testing::TestWithParam<RequestTransport> {};

// RFC 4475: requests without CSeq or From, or with a CSeq beyond 2^31 - 1, get 400, one of
// another SIP version 505; none raises anything, and the agent keeps answering. Over TCP
// all of them come on one connection (sipp's -t t1), which stays open throughout.
TEST_P(NetworkRequests, MalformedRequestsGet400Or505AndTheAgentKeepsAnswering) {
    PeerNamespace net;
    REQUIRE_PEER_NET(net);
    NetAgent a({net.peerAddress(), 5060}, GetParam().tcp);
    std::vector<std::string> extra = {net.localAddress() + ":" + std::to_string(a.port)};
    if (GetParam().tcp)
        extra.insert(extra.end(), {"-t", "t1"});
    SippProcess peer("net_malformed.xml", freeUdpPort(), extra, {net.name(), net.peerAddress()});
    ASSERT_TRUE(a.core.pumpUntil([&] { return peer.finished(); }, 20s));
    EXPECT_EQ(peer.wait(), 0) << peer.output() << peer.messages();
    EXPECT_EQ(a.core.count("trace OPTIONS"), 1) << "only the well-formed request is shown";
    EXPECT_FALSE(a.core.has("unexpected"));
}

INSTANTIATE_TEST_SUITE_P(Transports, NetworkRequests,
                         ::testing::Values(RequestTransport{"Udp", false},
                                           RequestTransport{"Tcp", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvero::test
