// The user agent against real peers (sipp) on 127.0.0.1, driven as the facade
// drives it: operations under the core lock, events pumped through process().
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/sip/sip_log.h"
#include "core/sip/user_agent.h"
#include "raw_peer.h"
#include "recording_core.h"
#include "sipp_process.h"

namespace halvero::test {
namespace {

using namespace std::chrono_literals;

// One running user agent with its core, listening on UDP and holding an account, but not yet
// registered: a test does that with registerAccount(). Traffic is then driven from outside (sipp
// or a raw peer) and events are taken in by pumping core.
struct Agent {
    RecordingCore core;
    // Borrowed from core, which was handed the agent through setAgent(). It is of no use once
    // core.dropAgent() has run.
    sip::UserAgent* agent = nullptr;
    // The agent's own UDP port, where peers send their requests; the server's port is found in
    // aor.
    int port = 0;
    std::string aor;

    // An agent on a fresh UDP port whose account registers with 127.0.0.1:serverPort.
    explicit Agent(int serverPort) {
        // The false asks for no TLS context, so an Agent cannot take a TLS transport.
        core.setAgent(sip::createUserAgent(core, false));
        agent = dynamic_cast<sip::UserAgent*>(core.agent());
        // Held to the end of the constructor: the stack thread starts before startUp() has set the
        // account, and the lock covers the whole sequence from transport to account.
        std::lock_guard<std::recursive_mutex> guard(core.coreLock());
        // The transport is opened by the search itself: a candidate counts as free when
        // addUdpTransport() accepts it, so no other process can take the port between a check and
        // its use.
        port = onFreePort([&](int candidate) { return core.addUdpTransport(candidate); });
        agent->startStackThread();
        aor = "sip:alice@127.0.0.1:" + std::to_string(serverPort);
        core.startUp(aor, "secret", "alice", "", "127.0.0.1", serverPort, "Halvero-Test/1.0", "", 0);
    }
    template <typename F>
    void locked(F f) {
        // Released as soon as f returns. The tests keep f to the operation itself and do their
        // pumping and receiving outside it.
        std::lock_guard<std::recursive_mutex> guard(core.coreLock());
        f();
    }
};

// A complete OPTIONS request outside any dialog (no To tag). callId also ends the Via branch, so
// requests with different ids are separate transactions, while a repeated id would look like a
// retransmission. fromPort goes into the Via, where the answer is sent.
std::string optionsRequest(int fromPort, int toPort, const std::string& callId) {
    return "OPTIONS sip:alice@127.0.0.1:" + std::to_string(toPort) +
           " SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(fromPort) + ";branch=z9hG4bK" + callId +
           "\r\n"
           "From: <sip:peer@127.0.0.1>;tag=1\r\n"
           "To: <sip:alice@127.0.0.1>\r\n"
           "Call-ID: " + callId + "\r\n"
           "CSeq: 1 OPTIONS\r\n"
           "Max-Forwards: 70\r\n"
           "Content-Length: 0\r\n\r\n";
}

// Registration:  us                    registrar (sipp)
//   REGISTER (Expires 90)        -->
//   401 (Digest challenge)       <--
//   REGISTER (Authorization)     -->
//   200 (Expires 4)              <--   event: registered, 4 s
//   REGISTER (refresh, < 4 s)    -->
//   200                          <--   event: registered again
//   REGISTER (Expires 0)         -->
//   200                          <--   event: unregistered
TEST(UserAgentRegistration, ChallengedRegistrationRefreshesAndIsRemoved) {
    // Started before the agent, whose account needs the port sipp was given.
    SippProcess registrar("register_challenge.xml", SippProcess::kAnyPort);
    Agent a(registrar.port());
    ASSERT_NE(a.port, 0);
    a.locked([&] { a.core.registerAccount(a.aor, 90); });
    ASSERT_TRUE(a.core.pumpUntilEvent("registered", 10s)) << registrar.output();
    // 4 is the lifetime the registrar granted, not the 90 asked for: the refresh has to be timed
    // by the answer.
    EXPECT_EQ(a.core.events.front(), "registered " + a.aor + " 4");
    EXPECT_TRUE(a.core.has("trace SIP/2.0 200 OK"));
    // The test makes no second registerAccount() call, so a second event means that the agent
    // refreshed by itself before the 4 s ran out.
    ASSERT_TRUE(a.core.pumpUntil([&] { return a.core.count("registered") >= 2; }, 10s));
    a.locked([&] { a.core.unregisterAccount(a.aor); });
    ASSERT_TRUE(a.core.pumpUntilEvent("unregistered", 10s));
    EXPECT_EQ(registrar.wait(), 0) << registrar.output();
    EXPECT_FALSE(a.core.has("failed"));
}

// A refused account is reported once and not retried; the account stays, so the
// next registration goes out again and can succeed.
TEST(UserAgentRegistration, RefusalIsReportedAndAccountRegistersAgain) {
    // Picked in advance instead of kAnyPort: two sipp processes serve this port one after the
    // other, and the account keeps pointing at it.
    const int serverPort = freeUdpPort();
    Agent a(serverPort);
    {
        // The block ends this sipp before the next one binds the same port.
        SippProcess registrar("register_forbidden.xml", serverPort);
        a.locked([&] { a.core.registerAccount(a.aor, 90); });
        ASSERT_TRUE(a.core.pumpUntilEvent("failed", 10s)) << registrar.output();
        EXPECT_EQ(a.core.events.front(), "failed " + a.aor + " 403 Forbidden");
        EXPECT_TRUE(a.core.has("trace SIP/2.0 403 Forbidden"));
        EXPECT_EQ(registrar.wait(), 0) << registrar.output();
    }
    SippProcess registrar("register_ok.xml", serverPort);
    // No new startUp() in between: this succeeds only if the refused account and its credentials
    // were kept.
    a.locked([&] { a.core.registerAccount(a.aor, 90); });
    ASSERT_TRUE(a.core.pumpUntilEvent("registered", 10s)) << registrar.output();
    EXPECT_EQ(registrar.wait(), 0) << registrar.output();
}

// The account exists but was never registered, so there is no binding to remove. Silence can only
// be shown by waiting: receive() gives "" when nothing arrived within the 300 ms.
TEST(UserAgentRegistration, UnregisterWithoutRegistrationSendsNothing) {
    RawPeer registrar;
    Agent a(registrar.port());
    a.locked([&] { a.core.unregisterAccount(a.aor); });
    EXPECT_EQ(registrar.receive(300ms), "");
}

// Asked twice: sipp's scenario judges the answer, then a raw socket looks for a surplus one. The
// registrar port given to the agent has no one behind it, which does no harm as nothing is
// registered.
TEST(UserAgentRequests, OptionsGetsOneAnswerWithCapabilities) {
    Agent a(freeUdpPort());
    SippProcess peer("options.xml", SippProcess::kAnyPort, {"127.0.0.1:" + std::to_string(a.port)});
    EXPECT_EQ(peer.wait(), 0) << peer.output();
    ASSERT_TRUE(a.core.pumpUntilEvent("trace OPTIONS"));

    RawPeer raw;
    raw.sendTo(a.port, optionsRequest(raw.port(), a.port, "once"));
    EXPECT_EQ(raw.receive().rfind("SIP/2.0 200 OK", 0), 0u);
    // Over UDP a server does not repeat a final response to OPTIONS unless the request is
    // repeated, so another datagram here would be a second answer to the one request.
    EXPECT_EQ(raw.receive(300ms), "") << "a second final response";
}

// Sent without any subscription by this agent: a NOTIFY out of the blue still has its counts
// reported. Voice and fax come as separate events, the fax one even when its flag and counts are
// all 0.
TEST(UserAgentRequests, MessageSummaryNotifyGivesVoiceAndFaxCounts) {
    Agent a(freeUdpPort());
    SippProcess server("notify_summary.xml", SippProcess::kAnyPort, {"127.0.0.1:" + std::to_string(a.port)});
    EXPECT_EQ(server.wait(), 0) << server.output();
    ASSERT_TRUE(a.core.pumpUntilEvent("trace NOTIFY"));
    EXPECT_TRUE(a.core.has("voice 1 sip:alice@vmail.example.com 0 2 2 8"));
    EXPECT_TRUE(a.core.has("fax 0 sip:alice@vmail.example.com 0 0 0 0"));
}

// No particular reaction to the junk is asked for, not even silence; what counts is that a valid
// request sent after it is still answered.
TEST(UserAgentRequests, MalformedDatagramsLeaveTheAgentWorking) {
    Agent a(freeUdpPort());
    RawPeer raw;
    const std::string valid = optionsRequest(raw.port(), a.port, "junk");
    // The binary entry is built with an explicit length because it starts with a NUL byte: read as
    // a C string it would be empty.
    const std::vector<std::string> junk = {
        valid.substr(0, valid.size() / 2),                                   // truncated
        "OPTIONS sip:a@b SIP/2.0\r\nX-Big: " + std::string(60000, 'x') + "\r\n\r\n",  // huge header
        [&] {                                                                // lying length
            std::string s = valid;
            // 17 is the length of "Content-Length: 0". The header then promises 99999 bytes,
            // though the datagram ends with the blank line.
            s.replace(s.find("Content-Length: 0"), 17, "Content-Length: 99999");
            return s;
        }(),
        std::string("\x00\xff\x13\x37\x80SIP/2.0\r\n\r\n", 14),                // binary
        "SIP/2.0 200 OK\r\nCSeq: x\r\n\r\n",                                  // response to nothing
        "\r\n\r\n",                                                          // keep-alive
    };
    for (const auto& datagram : junk)
        raw.sendTo(a.port, datagram);
    raw.sendTo(a.port, optionsRequest(raw.port(), a.port, "after-junk"));
    std::string answer;
    // Some of the junk may be answered too, so up to ten datagrams are read until one carries the
    // Call-ID of the valid request.
    for (int i = 0; i < 10 && answer.find("after-junk") == std::string::npos; ++i)
        answer = raw.receive();
    EXPECT_NE(answer.find("SIP/2.0 200 OK"), std::string::npos);
    a.core.pumpUntilEvent("trace OPTIONS");
}

// RFC 4475 cases sipp cannot send (it matches answers by Call-ID and To): each is
// refused with 400 and shown to no one. A request of another SIP version gets 505
// built from its own headers, or nothing when it is too broken to answer. The
// agent answers the next valid request.
TEST(UserAgentRequests, MalformedRequestsAreRefusedWith400Or505) {
    Agent a(freeUdpPort());
    RawPeer raw;
    // Drops a whole header line. The header must be present, or erase() throws on npos.
    const auto without = [&](const std::string& id, const std::string& header) {
        std::string s = optionsRequest(raw.port(), a.port, id);
        // The leading line break ties the match to the start of a line, so the name is not found
        // inside another header or a value.
        const size_t at = s.find("\r\n" + header + ":");
        // Erases from the break before the header up to the break after it, leaving one break
        // between its neighbours. The search starts at + 2 to step over the break just matched.
        s.erase(at, s.find("\r\n", at + 2) - at);
        return s;
    };
    const auto replaced = [&](const std::string& id, const std::string& from, const std::string& to) {
        std::string s = optionsRequest(raw.port(), a.port, id);
        // Changes the first occurrence; from must occur in the request, or replace() throws.
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    const auto sevenOf = [](std::string request) {
        // The Via line also contains SIP/2.0, so the search is tied to the end of the request
        // line, but just the 8 characters of " SIP/2.0" are replaced. The Via keeps version 2.0.
        return request.replace(request.find(" SIP/2.0\r\nVia"), 8, " SIP/7.0");
    };
    struct Case {
        std::string name, request;
        std::string status;  // "" for no answer at all
    };
    // 2147483648 is 2^31, the first CSeq number out of range. The last two cases differ in the
    // Call-ID alone: with it a 505 can be built, without it nothing comes back.
    const std::vector<Case> cases = {
        {"no Call-ID", without("nocallid", "Call-ID"), "400 Bad Request"},
        {"no To", without("noto", "To"), "400 Bad Request"},
        {"CSeq naming another method", replaced("mismatch", "CSeq: 1 OPTIONS", "CSeq: 1 INVITE"),
         "400 Bad Request"},
        {"CSeq beyond 2^31 - 1", replaced("overflow", "CSeq: 1 ", "CSeq: 2147483648 "),
         "400 Bad Request"},
        {"another SIP version", sevenOf(optionsRequest(raw.port(), a.port, "seven")),
         "505 Version Not Supported"},
        {"another SIP version without Call-ID", sevenOf(without("sevennocallid", "Call-ID")), ""},
    };
    for (const auto& c : cases) {
        raw.sendTo(a.port, c.request);
        // One case at a time, so what arrives belongs to the request just sent. Expected silence
        // costs 300 ms; an expected answer may take up to 5 s.
        const std::string refused = raw.receive(c.status.empty() ? 300ms : 5s);
        if (c.status.empty()) {
            EXPECT_EQ(refused, "") << c.name;
            continue;
        }
        EXPECT_EQ(refused.rfind("SIP/2.0 " + c.status + "\r\n", 0), 0u) << c.name << refused;
        // Answered as the request's own transaction.
        EXPECT_EQ(headerValue(refused, "CSeq"), headerValue(c.request, "CSeq")) << c.name;
        // For the request without a Call-ID both sides are empty: the refusal must not make one
        // up.
        EXPECT_EQ(headerValue(refused, "Call-ID"), headerValue(c.request, "Call-ID")) << c.name;
        // Compared as a prefix, since a server may add parameters such as received to the Via it
        // returns.
        EXPECT_EQ(headerValue(refused, "Via").rfind(headerValue(c.request, "Via"), 0), 0u)
            << c.name << refused;
        // A final response needs a To tag, but a request that came without To leaves nothing to
        // put one on.
        if (!headerValue(c.request, "To").empty()) {
            EXPECT_NE(headerValue(refused, "To").find(";tag="), std::string::npos) << c.name;
        }
    }
    raw.sendTo(a.port, optionsRequest(raw.port(), a.port, "valid"));
    const std::string answer = raw.receive();
    EXPECT_EQ(answer.rfind("SIP/2.0 200 OK", 0), 0u) << answer;
    EXPECT_NE(answer.find("valid"), std::string::npos) << answer;
    ASSERT_TRUE(a.core.pumpUntilEvent("trace OPTIONS"));
    // The one trace is the valid OPTIONS; a refused request that got through to the core would
    // raise the count.
    EXPECT_EQ(a.core.count("trace"), 1);
}

// Failed attempts must leave the agent as it was: no port recorded, and a later transport still
// accepted. Neither the stack thread nor an account is needed for this.
TEST(UserAgentTransports, PortZeroOrTakenFailsAndLeavesNoTransport) {
    RecordingCore core;
    core.setAgent(sip::createUserAgent(core, false));
    auto* agent = dynamic_cast<sip::UserAgent*>(core.agent());
    RawPeer holder;  // keeps its port taken
    // Declared after core, so the mutex is released before core is destroyed.
    std::lock_guard<std::recursive_mutex> guard(core.coreLock());
    EXPECT_FALSE(core.addUdpTransport(0));
    EXPECT_FALSE(core.addUdpTransport(holder.port()));
    EXPECT_FALSE(core.addTlsTransport(freeUdpPort())) << "no TLS context was asked for";
    EXPECT_EQ(agent->localPort(), 0);
    EXPECT_TRUE(core.addTcpTransport(freeUdpPort()));
}

TEST(UserAgentProfile, OutboundProxyRules) {
    struct Case {
        const char* name;
        const char* userDomain;
        const char* proxy;
        int proxyPort;
        const char* expected;
    } cases[] = {
        {"domain wins over proxy", "example.com", "proxy.example.com", 5070, "sip:10.0.0.1:5080"},
        {"proxy with default port", "", "proxy.example.com", 0, "sip:proxy.example.com:5060"},
        {"proxy with its port", "", "proxy.example.com", 5070, "sip:proxy.example.com:5070"},
        {"neither", "", "", 0, ""},
    };
    for (const auto& c : cases) {
        RecordingCore core;
        core.setAgent(sip::createUserAgent(core, false));
        std::lock_guard<std::recursive_mutex> guard(core.coreLock());
        core.startUp("sip:alice@example.com", "pw", "alice", c.userDomain, "10.0.0.1", 5080, "UA",
                     c.proxy, c.proxyPort);
        const auto profile = dynamic_cast<sip::UserAgent*>(core.agent())->profile();
        EXPECT_EQ(profile.outboundProxy, c.expected) << c.name;
        // Three of the cases give no user domain, so the realm comes from the host of the address
        // of record.
        EXPECT_EQ(profile.realm, "example.com") << c.name;
    }
}

TEST(UserAgentProfile, NameUnknownAccountAndUserData) {
    RecordingCore core;
    core.setAgent(sip::createUserAgent(core, false));
    std::lock_guard<std::recursive_mutex> guard(core.coreLock());
    EXPECT_EQ(core.agent()->getName(), "UserAgent");
    // startUp() has not been called, so there is no account to call from: 0 instead of a call id.
    EXPECT_EQ(core.makeCall("sip:never@started", "sip:bob@example.com", ""), 0);
    std::string big(4096, 'x');
    // The buffer is eight times that limit. There is nothing to compare afterwards; the call just
    // has to cope with the size.
    core.agent()->setUserData(big.data(), int(big.size()), 7);  // copies at most 512 bytes
}

// A NOTIFY inside the dialog that subscribe opened. It runs against the SUBSCRIBE's direction, so
// From and To change places, and the tag must be the one the test gave to answer(), "notifier".
// The eventless NOTIFY goes first with CSeq 3 and the good one follows with 2: an agent that let
// the refused one raise the dialog's sequence number would have to turn the second away.
std::string summaryNotify(int agentPort, int peerPort, const std::string& subscribe,
                          const std::string& state, bool withEvent) {
    // 2/8 is new/old and the brackets hold the urgent ones. The event puts the bracketed pair
    // first: "0 2 2 8", after a 1 for Messages-Waiting: yes.
    const std::string body =
        "Messages-Waiting: yes\r\nMessage-Account: sip:alice@vmail.example.com\r\n"
        "Voice-Message: 2/8 (0/2)\r\n";
    return "NOTIFY sip:alice@127.0.0.1:" + std::to_string(agentPort) + " SIP/2.0\r\n" +
           "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peerPort) + ";branch=z9hG4bK" + state +
           std::to_string(withEvent) + "\r\n" +
           "From: " + headerValue(subscribe, "To") + ";tag=notifier\r\n" +
           "To: " + headerValue(subscribe, "From") + "\r\n" +
           "Call-ID: " + headerValue(subscribe, "Call-ID") + "\r\n" +
           "CSeq: " + std::to_string(withEvent ? 2 : 3) + " NOTIFY\r\n" +
           "Contact: <sip:vmail@127.0.0.1:" + std::to_string(peerPort) + ">\r\n" +
           (withEvent ? "Event: message-summary\r\n" : "") +
           "Subscription-State: " + state + "\r\n" +
           "Content-Type: application/simple-message-summary\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Message summary:  us                        notifier (raw peer)
//   SUBSCRIBE (message-summary)        -->
//   200                                <--
//   (a repeated subscribe request sends nothing: one per registration)
//   NOTIFY without Event               <--  400
//   NOTIFY terminated;retry-after=1    <--  200, counts reported
//   SUBSCRIBE (a new subscription)     -->
//   403                                <--  traced; the subscription is given up
TEST(UserAgentSummary, SubscribesOnceAndResubscribesAfterTermination) {
    RawPeer notifier;
    Agent a(notifier.port());
    // No registration comes first: a subscription can be made with the account alone.
    a.locked([&] { a.core.subscribeMessageSummary(a.aor); });
    const std::string subscribe = notifier.receiveStarting("SUBSCRIBE");
    ASSERT_FALSE(subscribe.empty());
    EXPECT_EQ(headerValue(subscribe, "Event"), "message-summary");
    EXPECT_EQ(headerValue(subscribe, "Accept"), "application/simple-message-summary");
    EXPECT_EQ(headerValue(subscribe, "User-Agent"), "Halvero-Test/1.0");
    notifier.sendTo(a.port, answer(subscribe, "200 OK", "notifier",
                                   "Contact: <sip:vmail@127.0.0.1:" +
                                       std::to_string(notifier.port()) + ">\r\nExpires: 3600\r\n"));
    a.locked([&] { a.core.subscribeMessageSummary(a.aor); });
    a.locked([&] { a.core.subscribeMessageSummary(""); });
    EXPECT_EQ(notifier.receiveStarting("SUBSCRIBE", 300ms), "") << "a second subscription";

    notifier.sendTo(a.port, summaryNotify(a.port, notifier.port(), subscribe, "active", false));
    EXPECT_EQ(notifier.receiveStarting("SIP/2.0").rfind("SIP/2.0 400", 0), 0u);
    // retry-after=1 asks for a new subscription after one second, soon enough for the test to wait
    // for it.
    notifier.sendTo(a.port, summaryNotify(a.port, notifier.port(), subscribe,
                                          "terminated;reason=noresource;retry-after=1", true));
    EXPECT_EQ(notifier.receiveStarting("SIP/2.0").rfind("SIP/2.0 200", 0), 0u);
    ASSERT_TRUE(a.core.pumpUntilEvent("voice"));
    EXPECT_TRUE(a.core.has("voice 1 sip:alice@vmail.example.com 0 2 2 8"));

    const std::string again = notifier.receiveStarting("SUBSCRIBE");
    ASSERT_FALSE(again.empty());
    // A refresh would stay in the old dialog and keep its Call-ID; a different one shows that the
    // subscription was started afresh.
    EXPECT_NE(headerValue(again, "Call-ID"), headerValue(subscribe, "Call-ID"));
    notifier.sendTo(a.port, answer(again, "403 Forbidden", "notifier"));
    ASSERT_TRUE(a.core.pumpUntilEvent("trace SIP/2.0 403 Forbidden"));
    // The first SUBSCRIBE and the one after termination. Had a repeated subscribe call sent
    // something, the count would be higher.
    EXPECT_EQ(a.core.count("trace SUBSCRIBE sip:alice@127.0.0.1"), 2) << "each SUBSCRIBE sent";
}

// Shut-down:  us                      registrar (raw peer)
//   REGISTER (Expires 0)       -->   isDumShutdown() false while it waits
//   200                        <--   event: unregistered; isDumShutdown() true
TEST(UserAgentShutdown, WaitsForTheUnregistrationAnswer) {
    RawPeer registrar;
    Agent a(registrar.port());
    // With 600 s granted no refresh falls into the test, so the next REGISTER can only be the
    // removal.
    a.locked([&] { a.core.registerAccount(a.aor, 600); });
    const std::string request = registrar.receiveStarting("REGISTER");
    registrar.sendTo(a.port, answer(request, "200 OK", "r", "Expires: 600\r\n"));
    ASSERT_TRUE(a.core.pumpUntilEvent("registered"));

    a.locked([&] { a.agent->shutdownDum(); });
    const std::string removal = registrar.receiveStarting("REGISTER");
    EXPECT_EQ(headerValue(removal, "Expires"), "0");
    // The registrar has the removal but has not answered yet, which makes this moment certain and
    // not a matter of timing.
    EXPECT_FALSE(a.agent->isDumShutdown());
    registrar.sendTo(a.port, answer(removal, "200 OK", "r"));
    // The state may change before the event has been taken in, hence the further pumping below
    // before the recorded events are searched.
    ASSERT_TRUE(a.core.pumpUntil([&] { return a.agent->isDumShutdown(); }));
    a.core.pumpUntilEvent("unregistered");
    EXPECT_TRUE(a.core.has("unregistered " + a.aor));
}

// Usages that go away while their requests wait for answers: a subscription
// dropped with its registration, an agent deleted mid-REGISTER. Run under the
// address sanitizer, a late callback into freed memory would show here.
TEST(UserAgentShutdown, UsagesGoWithRequestsInFlight) {
    RawPeer server;
    Agent a(server.port());
    a.locked([&] { a.core.registerAccount(a.aor, 600); });
    std::string request = server.receiveStarting("REGISTER");
    server.sendTo(a.port, answer(request, "200 OK", "r", "Expires: 600\r\n"));
    ASSERT_TRUE(a.core.pumpUntilEvent("registered"));

    a.locked([&] { a.core.subscribeMessageSummary(a.aor); });
    // Left unanswered on purpose until the registration it belongs to has failed.
    const std::string subscribe = server.receiveStarting("SUBSCRIBE");
    a.locked([&] { a.core.registerAccount(a.aor, 600); });
    request = server.receiveStarting("REGISTER");
    server.sendTo(a.port, answer(request, "403 Forbidden", "r"));
    ASSERT_TRUE(a.core.pumpUntilEvent("failed"));
    // The answer arrives after its subscription is gone. The OPTIONS sent behind it on the same
    // socket shows that the agent is still working.
    server.sendTo(a.port, answer(subscribe, "200 OK", "n", "Expires: 3600\r\n"));

    server.sendTo(a.port, optionsRequest(server.port(), a.port, "still-there"));
    EXPECT_FALSE(server.receiveStarting("SIP/2.0 200").empty());

    a.locked([&] { a.core.registerAccount(a.aor, 600); });
    request = server.receiveStarting("REGISTER");
    EXPECT_FALSE(request.empty()) << "the account outlived its failed registration";
    // The REGISTER just read is still open when the agent goes; its answer is then sent to a port
    // whose owner no longer exists. From here on a.agent must not be used.
    a.core.dropAgent();
    server.sendTo(a.port, answer(request, "200 OK", "r", "Expires: 600\r\n"));
}

// The log goes beside the executable: mode 1 the debug log with whole messages,
// any other mode the info log; credentials never reach either.
TEST(UserAgentLog, ModesPickTheFileAndCredentialsStayOut) {
    const std::string folder = sip::SipLog::executableFolder();
    const std::string debugLog = folder + "Halvero_DEBUG_LOG.log";
    const std::string infoLog = folder + "Halvero_INFO_LOG.log";
    // Files left by an earlier run would satisfy the checks below even if nothing were written
    // now.
    std::remove(debugLog.c_str());
    std::remove(infoLog.c_str());
    // A file that does not exist reads as "", so a missing log fails the checks that look for
    // text.
    auto read = [](const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };

    RawPeer registrar;
    Agent a(registrar.port());
    // Switched on before the first REGISTER, so both requests and the challenge between them are
    // logged.
    a.locked([&] { a.core.enableLog(1); });
    a.locked([&] { a.core.registerAccount(a.aor, 600); });
    const std::string first = registrar.receiveStarting("REGISTER");
    // The challenge makes the agent send a second REGISTER with credentials; without it there
    // would be nothing to redact.
    registrar.sendTo(a.port, answer(first, "401 Unauthorized", "r",
                                    "WWW-Authenticate: Digest realm=\"127.0.0.1\", nonce=\"n1\"\r\n"));
    const std::string second = registrar.receiveStarting("REGISTER");
    ASSERT_NE(headerValue(second, "Authorization").find("response="), std::string::npos);
    registrar.sendTo(a.port, answer(second, "200 OK", "r", "Expires: 600\r\n"));
    ASSERT_TRUE(a.core.pumpUntilEvent("registered"));

    const std::string debug = read(debugLog);
    // Comes before the checks for absence, which an empty log would pass as well. "secret" is the
    // account's password and response= the digest made from it.
    EXPECT_NE(debug.find("Authorization: [redacted]"), std::string::npos) << debug;
    EXPECT_EQ(debug.find("response="), std::string::npos);
    EXPECT_EQ(debug.find("secret"), std::string::npos);
    EXPECT_NE(debug.find("Expires: 600"), std::string::npos) << "whole messages";

    for (int mode : {0, 2}) {
        // Removed before each mode, so the text found must have been written by this enableLog()
        // call and not by the one before.
        std::remove(infoLog.c_str());
        a.locked([&] { a.core.enableLog(mode); });
        EXPECT_NE(read(infoLog).find("Halvero VoIP SDK"), std::string::npos) << mode;
    }
    // The log is one instance for the process: left on, it would go on recording the tests that
    // follow. It is switched off before its files are deleted.
    sip::SipLog::instance().disable();
    std::remove(debugLog.c_str());
    std::remove(infoLog.c_str());
}

// Two agents in one process share the stack thread; one going leaves the other working.
TEST(UserAgentProcess, TwoAgentsRegisterAndOneOutlivesTheOther) {
    SippProcess firstRegistrar("register_ok.xml", SippProcess::kAnyPort);
    SippProcess secondRegistrar("register_ok.xml", SippProcess::kAnyPort);
    // On the heap, so that it can be destroyed in the middle of the test while the second lives
    // on.
    auto first = std::make_unique<Agent>(firstRegistrar.port());
    Agent second(secondRegistrar.port());
    first->locked([&] { first->core.registerAccount(first->aor, 60); });
    second.locked([&] { second.core.registerAccount(second.aor, 60); });
    ASSERT_TRUE(first->core.pumpUntilEvent("registered")) << firstRegistrar.output();
    ASSERT_TRUE(second.core.pumpUntilEvent("registered")) << secondRegistrar.output();
    // Both agents are registered by now, so the first goes while the shared thread is serving the
    // two of them.
    first.reset();

    RawPeer raw;
    // A fresh request needs the whole path of the second agent: its socket, the stack thread and
    // the answer.
    raw.sendTo(second.port, optionsRequest(raw.port(), second.port, "survivor"));
    EXPECT_EQ(raw.receive().rfind("SIP/2.0 200 OK", 0), 0u);
    EXPECT_EQ(firstRegistrar.wait(), 0);
    EXPECT_EQ(secondRegistrar.wait(), 0);
}

}  // namespace
}  // namespace halvero::test
