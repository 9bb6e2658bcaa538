// The host's added and modified headers on the wire, checked by sipp's regular
// expressions over UDP: every message of ours carries exactly one X-Account (and
// the changed User-Agent) until the host clears the table, then none.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "calls_peer.h"
#include "core/sip/user_agent.h"
#include "recording_core.h"
#include "sipp_process.h"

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

    const int calleePort = freeUdpPort();
    SippProcess callee("headers_callee.xml", calleePort);
    std::this_thread::sleep_for(200ms);  // sipp's socket is bound (as the call tests do)
    const int sessionId =
        us.core->call("sip:bob@127.0.0.1:" + std::to_string(calleePort), true);
    ASSERT_GT(sessionId, 0);
    ASSERT_TRUE(waitFor([&] { return us.core->line(0).isInUse() && us.events().size() >= 2; }))
        << callee.output();
    ASSERT_TRUE(us.core->hold(SessionId{sessionId}));
    EXPECT_TRUE(waitFor([&] { return us.core->line(0).getHoldAnswerState() == 2; }));
    us.core->terminateCall(SessionId{sessionId});
    EXPECT_EQ(callee.wait(), 0) << callee.output();

    SippProcess caller("headers_caller.xml", freeUdpPort(),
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
    const int serverPort = freeUdpPort();
    SippProcess server("headers_registrar.xml", serverPort, {"-m", "2"});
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

// Over TCP the stack writes the message into the connection itself: the header
// lines our code writes carry the tables (REGISTER here).
TEST(AddedHeadersOnTheWire, TcpRegisterCarriesThemInOurOwnLines) {
    const int serverPort = freeUdpPort();
    SippProcess registrar("register_ok.xml", serverPort, {"-t", "t1"});
    RecordingCore core;
    core.setAgent(sip::createUserAgent(core, false));
    const std::string aor = "sip:alice@127.0.0.1:" + std::to_string(serverPort);
    {
        std::lock_guard<std::recursive_mutex> guard(core.coreLock());
        ASSERT_NE(onFreePort([&](int port) { return core.addTcpTransport(port); }), 0);
        core.agent()->startStackThread();
        core.startUp(aor, "secret", "alice", "", "127.0.0.1", serverPort, "Halvero-Test/1.0", "", 0);
        core.addExtensionHeader("X-Account", "2");
        core.addExtensionHeader("Call-ID", "not-doubled");  // the stack writes its own
        core.modifyHeaderValue("User-Agent", "Changed/1");
    }
    // A REGISTER refused because sipp is not listening yet would be retried only after 30 s.
    ASSERT_TRUE(waitForTcpListener(serverPort)) << registrar.output();
    {
        std::lock_guard<std::recursive_mutex> guard(core.coreLock());
        core.registerAccount(aor, 600);
    }
    ASSERT_TRUE(core.pumpUntilEvent("registered", 10s)) << registrar.output();
    EXPECT_EQ(registrar.wait(), 0) << registrar.output();
    // (Once the connection's own address is known, the binding is corrected by
    // further REGISTERs; each carries them once.)
    const std::string log = registrar.messages();
    const int registers = occurrences(log, "\nREGISTER sip:");
    ASSERT_GE(registers, 1);
    EXPECT_EQ(occurrences(log, "X-Account: 2"), registers) << log;
    EXPECT_EQ(occurrences(log, "User-Agent: Changed/1"), registers) << log;
    EXPECT_EQ(occurrences(log, "Halvero-Test"), 0) << log;
    EXPECT_EQ(occurrences(log, "not-doubled"), 0) << log;
}

}  // namespace
}  // namespace halvero::test
