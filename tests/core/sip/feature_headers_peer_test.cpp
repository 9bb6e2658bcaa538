// The host's added and modified headers on the wire, checked by sipp's regular
// expressions: on loopback over UDP every message of ours carries exactly one
// X-Account (and the changed User-Agent) until the host clears the table, then none;
// against sipp on another host over UDP, TCP and TLS every message we send, those
// the stack writes on its own included, carries the added header and the modified
// values.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "calls_peer.h"
#include "core/sip/user_agent.h"
#include "recording_core.h"
#include "sipp_process.h"
#include "sipp_tls_front.h"
#include "support/peer_namespace.h"
#include "test_certificates.h"

namespace halvero::test {
namespace {

using namespace std::chrono_literals;
using api::SessionId;

template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    return condition();
}

int occurrences(const std::string& text, const std::string& what) {
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// Calls:        us                       sipp callee
//   INVITE, ACK, re-INVITE (hold), ACK, BYE  -->   each with X-Account: 2
//               us                       sipp caller
//   180, 200, answer to MESSAGE, 200 to BYE  -->   each with X-Account: 2
TEST(AddedHeadersOnTheWire, EveryCallMessageCarriesOneAddedHeader) {
    CallPeer us;
    ASSERT_TRUE(us.started);
    us.core->addHeader("X-Account", "1");
    us.core->addHeader("X-Account", "2");  // replaces the first
    us.core->addHeader("X-Account", "");   // changes nothing

    SippProcess callee("headers_callee.xml", SippProcess::kAnyPort);
    const int calleePort = callee.port();
    const int sessionId =
        us.core->call("sip:bob@127.0.0.1:" + std::to_string(calleePort), true);
    ASSERT_GT(sessionId, 0);
    ASSERT_TRUE(waitFor([&] { return us.core->line(0).isInUse() && us.events().size() >= 2; }))
        << callee.output();
    ASSERT_TRUE(us.core->hold(SessionId{sessionId}));
    EXPECT_TRUE(waitFor([&] { return us.core->line(0).getHoldAnswerState() == 2; }));
    us.core->terminateCall(SessionId{sessionId});
    EXPECT_EQ(callee.wait(), 0) << callee.output();

    SippProcess caller("headers_caller.xml", SippProcess::kAnyPort,
                       {"127.0.0.1:" + std::to_string(us.port), "-s", "alice"});
    ASSERT_TRUE(waitFor([&] {
        SIPCallbackCommand incoming;
        return us.last(SIP_EVENT_INVITE_INCOMING, incoming);
    })) << caller.output();
    SIPCallbackCommand incoming;
    us.last(SIP_EVENT_INVITE_INCOMING, incoming);
    EXPECT_TRUE(us.core->answerCall(SessionId{incoming.sessionId}));
    EXPECT_EQ(caller.wait(), 0) << caller.output();
    EXPECT_EQ(occurrences(caller.messages(), "X-Account"), 4) << caller.messages();
}

// Registration:  us                        sipp registrar and notifier
//   REGISTER (X-Account, User-Agent changed)   -->  200
//   SUBSCRIBE (X-Account)                       -->  200, NOTIFY <--
//   200 to the NOTIFY (X-Account)               -->
//   (the host clears both tables)
//   REGISTER (Expires 0), SUBSCRIBE (Expires 0) -->  no X-Account
TEST(AddedHeadersOnTheWire, RegistrationAndSubscriptionUntilCleared) {
    SippProcess server("headers_registrar.xml", SippProcess::kAnyPort, {"-m", "2"});
    const int serverPort = server.port();
    RecordingEventSink sink;
    auto core = startAccountCore(sink, serverPort);
    ASSERT_TRUE(core);
    core->addHeader("X-Account", "2");
    core->modifyHeader("User-Agent", "Changed/1");
    core->modifyHeader("X-Absent", "1");  // no message has it: nothing added
    ASSERT_TRUE(core->registerServer(3600));
    // sipp logs the NOTIFY it sent and then our 200 to it.
    ASSERT_TRUE(waitFor([&] { return occurrences(server.messages(), "CSeq: 1 NOTIFY") >= 2; }))
        << server.output() << server.messages();
    core->clearAddExtensionHeaders();
    core->clearModifyHeaders();
    core->unRegisterServer();
    EXPECT_EQ(server.wait(), 0) << server.output();
    EXPECT_EQ(server.messages().find("X-Absent"), std::string::npos);
    core->unInitialize();
}

// ---- Every transport, with the far end on another host (a network namespace).

enum class Transport { Udp, Tcp, Tls };

struct TransportCase {
    const char* name;
    Transport transport;
    const char* sippMode;  // sipp's -t (over TLS sipp listens on TCP behind the TLS front)
    const char* uriParam;  // what a URI that reaches sipp over it carries
};

// The far end in its namespace: sipp, and for TLS the TLS front that relays to it.
struct FarEnd {
    FarEnd(const PeerNamespace& net, const TransportCase& row, const std::string& scenario,
           std::vector<std::string> extra) {
        sippPort = freeUdpPort();
        const SippHost host{net.name(), net.peerAddress()};
        if (row.transport == Transport::Tls) {
            port = freeUdpPort();
            front = std::make_unique<SippTlsFront>(host, port, sippPort);
        } else {
            port = sippPort;
        }
        uri = "sip:peer@" + net.peerAddress() + ":" + std::to_string(port) + row.uriParam;
        extra.insert(extra.end(), {"-t", row.sippMode, "-key", "peer_contact", uri});
        sipp = std::make_unique<SippProcess>(scenario, sippPort, extra, host);
    }
    // sipp (and the front) listen: a TCP connection refused now would be retried by the
    // stack only after 30 s.
    ::testing::AssertionResult ready() const {
        if (front && !front->waitReady())
            return ::testing::AssertionFailure() << "TLS front not listening\n" << front->output();
        const bool overTcp = front || uri.find(";transport=tcp") != std::string::npos;
        if (overTcp && !waitForTcpListener(sippPort, 10s, sipp->pid()))
            return ::testing::AssertionFailure() << "sipp not listening\n" << sipp->output();
        if (!overTcp && !sipp->waitUntilBound(10s))
            return ::testing::AssertionFailure() << "sipp not bound\n" << sipp->output();
        return ::testing::AssertionSuccess();
    }

    int port = 0;      // where we reach it
    int sippPort = 0;  // where sipp itself listens
    std::string uri;   // sip:peer@address:port and the transport parameter
    std::unique_ptr<SippTlsFront> front;
    std::unique_ptr<SippProcess> sipp;
};

// The agent alone, on one transport, with its account at the far end.
struct AccountAgent {
    RecordingCore core;
    std::string aor;

    AccountAgent(Transport transport, const std::string& server, int serverPort) {
        core.setAgent(sip::createUserAgent(core, transport == Transport::Tls));
        std::lock_guard<std::recursive_mutex> guard(core.coreLock());
        onFreePort([&](int candidate) {
            return transport == Transport::Udp   ? core.addUdpTransport(candidate)
                   : transport == Transport::Tcp ? core.addTcpTransport(candidate)
                                                 : core.addTlsTransport(candidate);
        });
        core.agent()->startStackThread();
        aor = "sip:alice@" + server + ":" + std::to_string(serverPort);
        core.startUp(aor, "secret", "alice", "", server, serverPort, "Halvero-Test/1.0", "", 0);
    }
    template <typename F>
    auto locked(F f) {
        std::lock_guard<std::recursive_mutex> guard(core.coreLock());
        return f();
    }
    bool pumpUntilCount(const std::string& prefix, int count, std::chrono::milliseconds limit = 10s) {
        return core.pumpUntil([&] { return core.count(prefix) >= count; }, limit);
    }
};

// Each message sipp received from us that breaks the rule, with what it breaks.
std::string deviations(const SippProcess& sipp, const std::vector<std::string>& required,
                       const std::vector<std::string>& requiredInRequests,
                       const std::vector<std::string>& forbidden) {
    std::string found;
    const std::vector<std::string> received = sipp.receivedMessages();
    for (const std::string& message : received) {
        std::vector<std::string> broken;
        const bool request = message.rfind("SIP/2.0 ", 0) != 0;
        // Shown without the line ends a text may hold.
        auto shown = [](std::string text) {
            std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
            return text;
        };
        for (const auto& text : required)
            if (occurrences(message, text) != 1) broken.push_back("not once: " + shown(text));
        for (const auto& text : requiredInRequests)
            if (request && occurrences(message, text) != 1) broken.push_back("not once: " + shown(text));
        for (const auto& text : forbidden)
            if (occurrences(message, text) != 0) broken.push_back("has: " + shown(text));
        if (broken.empty()) continue;
        found += message.substr(0, message.find("\r\n")) + " (";
        for (const auto& b : broken) found += b + "; ";
        found += ")\n";
    }
    return found;
}

#define REQUIRE_FAR_END(net, row)                                                          \
    if (!(net).available()) GTEST_SKIP() << "no network namespace for the peer: " << (net).problem(); \
    if ((row).transport == Transport::Tls && !SippTlsFront::installed()) GTEST_SKIP() << "socat not installed"

class AddedHeadersOverEveryTransport : public ::testing::TestWithParam<TransportCase> {};

// Every message of ours, over UDP, TCP and TLS, those libre writes on its own
// (answers, ACK, BYE, CANCEL) included, carries the added header once and the
// modified values (headers_server.xml has the ladder of each call):
//   us                                    sipp (another host)
//   REGISTER (more on TCP and TLS)   -->  200
//   100? 180 200, 200 to INFO, MESSAGE and BYE, 481 to INFO and NOTIFY  <-- its call
//   INVITE, ACK, re-INVITE, ACK, BYE -->  (our call to bob)
//   INVITE, CANCEL, ACK of the 487   -->  (our call to cancel)
TEST_P(AddedHeadersOverEveryTransport, EveryMessageStackMadeOnesIncludedCarriesTheTables) {
    const TransportCase& row = GetParam();
    PeerNamespace net;
    REQUIRE_FAR_END(net, row);
    FarEnd far(net, row, "headers_server.xml", {"-m", "3"});
    ASSERT_TRUE(far.ready());
    const TrustedCa ca(far.front ? far.front->caFile() : "");
    AccountAgent a(row.transport, net.peerAddress(), far.port);
    a.locked([&] {
        a.core.addExtensionHeader("X-Account", "1");
        a.core.addExtensionHeader("X-Account", "2");  // replaces the first
        a.core.modifyHeaderValue("User-Agent", "Changed/1");
        a.core.modifyHeaderValue("Max-Forwards", "42");
        a.core.modifyHeaderValue("X-Absent", "1");  // no message has it: nothing added
        a.core.registerAccount(a.aor, 3600);
    });
    // What sipp saw, and each message of ours that breaks the rule.
    auto seen = [&] {
        return far.sipp->output() + "\n" +
               deviations(*far.sipp, {"X-Account: 2\r\n"}, {"Max-Forwards: 42\r\n"},
                          {"Halvero-Test", "X-Absent", "X-Account: 1"});
    };
    ASSERT_TRUE(a.core.pumpUntilEvent("registered")) << seen();

    // sipp calls us once the registration has settled.
    ASSERT_TRUE(a.core.pumpUntilEvent("incoming", 15s)) << seen();
    const int incoming = a.core.lastIncomingKey;
    const std::string answer = "v=0\r\no=alice 1 1 IN IP4 " + net.localAddress() +
                               "\r\ns=-\r\nc=IN IP4 " + net.localAddress() +
                               "\r\nt=0 0\r\nm=audio 40002 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    a.locked([&] {
        a.core.sendProvisional(incoming, 180);
        a.core.acceptCall(incoming, 200, answer);
    });
    ASSERT_TRUE(a.core.pumpUntilEvent("closed " + std::to_string(incoming), 15s)) << seen();

    // Our call to bob, held, then hung up.
    const std::string target = "sip:bob@" + net.peerAddress() + ":" + std::to_string(far.port);
    const int call = a.locked([&] { return a.core.makeCall(a.aor, target, answer); });
    ASSERT_NE(call, 0);
    const std::string answered = "answered " + std::to_string(call);
    ASSERT_TRUE(a.pumpUntilCount(answered, 1)) << seen();
    std::string held = answer;
    held.replace(held.find("o=alice 1 1"), 11, "o=alice 1 2");
    held += "a=sendonly\r\n";
    ASSERT_TRUE(a.locked([&] { return a.core.hold(call, held); }));
    ASSERT_TRUE(a.pumpUntilCount(answered, 2)) << seen();
    a.locked([&] { a.core.endSession(call); });
    ASSERT_TRUE(a.core.pumpUntilEvent("closed " + std::to_string(call))) << seen();

    // Our call to "cancel", given up while it rings.
    const int cancelled = a.locked([&] {
        return a.core.makeCall(a.aor, "sip:cancel@" + net.peerAddress() + ":" +
                                          std::to_string(far.port), answer);
    });
    ASSERT_NE(cancelled, 0);
    ASSERT_TRUE(a.core.pumpUntilEvent("ringing " + std::to_string(cancelled))) << seen();
    a.locked([&] { a.core.endSession(cancelled); });
    ASSERT_TRUE(a.core.pumpUntil([&] { return far.sipp->finished(); }, 15s)) << seen();
    EXPECT_EQ(far.sipp->wait(), 0) << seen() << far.sipp->messages();

    EXPECT_EQ(deviations(*far.sipp, {"X-Account: 2\r\n"}, {"Max-Forwards: 42\r\n"},
                         {"Halvero-Test", "X-Absent", "X-Account: 1"}),
              "")
        << far.sipp->messages();
    // Of ours: REGISTER, 180, 200, 200 (INFO), 200 (MESSAGE), 200 (BYE), 481, 481;
    // INVITE, ACK, INVITE, ACK, BYE; INVITE, CANCEL, ACK.
    EXPECT_GE(far.sipp->receivedMessages().size(), 16u) << far.sipp->messages();
}

// Modified From, To, Call-ID and Contact reach the wire on every transport (a
// REGISTER: libre matches its answer by the Via branch, so it still succeeds).
TEST_P(AddedHeadersOverEveryTransport, ModifiedIdentityHeadersReachTheWire) {
    const TransportCase& row = GetParam();
    PeerNamespace net;
    REQUIRE_FAR_END(net, row);
    FarEnd far(net, row, "headers_identity_registrar.xml", {});
    ASSERT_TRUE(far.ready());
    const TrustedCa ca(far.front ? far.front->caFile() : "");
    AccountAgent a(row.transport, net.peerAddress(), far.port);
    a.locked([&] {
        a.core.addExtensionHeader("X-Account", "2");
        a.core.modifyHeaderValue("From", "<sip:carol@example.com>;tag=fixed");
        a.core.modifyHeaderValue("To", "<sip:carol@example.com>");
        a.core.modifyHeaderValue("Call-ID", "fixed-call-id@example.com");
        a.core.modifyHeaderValue("Contact", "<sip:carol@192.0.2.9>");
        a.core.registerAccount(a.aor, 3600);
    });
    auto wrong = [&] {
        return deviations(*far.sipp,
                          {"X-Account: 2\r\n", "\r\nFrom: <sip:carol@example.com>;tag=fixed\r\n",
                           "\r\nTo: <sip:carol@example.com>\r\n",
                           "\r\nCall-ID: fixed-call-id@example.com\r\n",
                           "\r\nContact: <sip:carol@192.0.2.9>\r\n"},
                          {}, {"alice"});
    };
    ASSERT_TRUE(a.core.pumpUntilEvent("registered")) << far.sipp->output() << wrong();
    ASSERT_TRUE(a.core.pumpUntil([&] { return far.sipp->finished(); }, 15s)) << far.sipp->output();
    EXPECT_EQ(far.sipp->wait(), 0) << far.sipp->output() << wrong();
    EXPECT_EQ(wrong(), "") << far.sipp->messages();
}

INSTANTIATE_TEST_SUITE_P(
    Transports, AddedHeadersOverEveryTransport,
    ::testing::Values(TransportCase{"Udp", Transport::Udp, "u1", ""},
                      TransportCase{"Tcp", Transport::Tcp, "t1", ";transport=tcp"},
                      TransportCase{"Tls", Transport::Tls, "t1", ";transport=tls"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvero::test
