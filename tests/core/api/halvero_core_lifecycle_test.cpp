// Start-up, shut-down, registration and the core thread of the facade, on a fake agent.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/core/api/core_harness.h"

namespace {

using halvero::test::CoreHarness;
using halvero::test::StartArgs;
using std::chrono::milliseconds;

// Upper bound for the loops that poll for a pass of the core thread. They end as soon as the pass
// is seen, so a good run does not wait this long, and a thread that never runs fails the test
// instead of hanging it.
constexpr auto kWait = std::chrono::seconds(5);

// The shared call log gives the order: the agent and its transport first, then the stack thread,
// the media adapters and last the account. The log proves nothing about the core thread, so a
// process hook checks that separately.
TEST(CoreStartUp, BuildsTheAgentTransportAccountAndThreadInOrder) {
    // The harness is declared before the core here and in the other tests, so it is destroyed
    // after it. The core's services and event sink point back into the harness and must outlive
    // it.
    CoreHarness h;
    auto core = h.makeCore();
    StartArgs args;
    // A domain different from the server keeps the two apart in the startUp line: the address uses
    // example.com, while sip.example.com stays the server.
    args.userDomain = "example.com";
    ASSERT_TRUE(h.start(*core, args));
    EXPECT_TRUE(core->isInitialized());

    const auto lines = h.log->lines();
    // The two spaces before the final 0 enclose an empty field, so they must stay.
    const std::vector<std::string> expected{
        "created",
        "addUdpTransport 5070",
        "startStackThread",
        "audio created",
        "video created",
        "startUp sip:alice@example.com secret alice-auth example.com sip.example.com 5060 Wrenfoil  0",
    };
    // Fatal, because the range built below would run past the end of a shorter log.
    ASSERT_GE(lines.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()), expected);

    // The core thread runs the agent on a thread of its own.
    std::atomic<bool> processedElsewhere{false};
    const auto caller = std::this_thread::get_id();
    // The hook may also run on the calling thread during shut-down, so it compares thread ids
    // instead of just noting that it ran.
    h.agent->setProcessHook([&] {
        if (std::this_thread::get_id() != caller) processedElsewhere = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!processedElsewhere && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(5));
    EXPECT_TRUE(processedElsewhere);
    // Stops the core thread while the flag and the thread id captured by the hook still exist.
    // They were declared after the core and would be destroyed before it.
    core->unInitialize();
}

// TLS takes precedence: with both TLS and a STUN server set, the plain TLS transport is added.
// STUN changes the transport only for UDP.
TEST(CoreStartUp, PicksTheTransportFromTlsAndStun) {
    const struct {
        const char* scenario;
        bool tls;
        const char* stun;
        const char* transport;
    } cases[] = {
        {"UDP", false, "", "addUdpTransport 5070"},
        {"TLS, even with STUN", true, "stun.example.com", "addTlsTransport 5070 127.0.0.1"},
        {"UDP with STUN", false, "stun.example.com", "addUdpStunTransport 5070 1 127.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        CoreHarness h;
        auto core = h.makeCore();
        StartArgs args;
        args.useTls = c.tls;
        args.stunServer = c.stun;
        ASSERT_TRUE(h.start(*core, args));
        // Entry 0 is the agent's creation, so the transport must come directly after it. The count
        // below rules out a second transport.
        EXPECT_EQ(h.log->lines()[1], c.transport);
        EXPECT_EQ(h.log->countOf("add"), 1);
    }
}

// Every way start-up can fail leaves nothing running or allocated, and the same object
// starts afterwards once the cause is gone.
TEST(CoreStartUp, FailsCleanlyAndCanBeRetried) {
    using Factory = CoreHarness::AgentFactory;
    // The arrange functions capture nothing, so plain function pointers hold them. Each one
    // changes the harness or the arguments after the core is made, which still works because the
    // services read the harness members when they are called.
    const struct {
        const char* scenario;
        void (*arrange)(CoreHarness&, StartArgs&);
        bool sinkGiven;
    } cases[] = {
        {"no event sink", [](CoreHarness&, StartArgs&) {}, false},
        {"no user name and no authentication name",
         [](CoreHarness&, StartArgs& a) { a.userName.clear(); a.authName.clear(); }, true},
        {"agent cannot be created", [](CoreHarness& h, StartArgs&) { h.agentFactory = Factory::ReturnsNull; }, true},
        {"agent creation throws", [](CoreHarness& h, StartArgs&) { h.agentFactory = Factory::Throws; }, true},
        {"local SIP port above 65520", [](CoreHarness&, StartArgs& a) { a.localSipPort = 65521; }, true},
        {"no line", [](CoreHarness&, StartArgs& a) { a.maxLines = 0; }, true},
        {"UDP port taken", [](CoreHarness& h, StartArgs&) { h.script.udpTransportResult = false; }, true},
        {"TLS port taken",
         [](CoreHarness& h, StartArgs& a) { a.useTls = true; h.script.tlsTransportResult = false; }, true},
        {"STUN transport refused",
         [](CoreHarness& h, StartArgs& a) { a.stunServer = "127.0.0.1"; h.script.udpStunTransportResult = false; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        CoreHarness h;
        auto core = h.makeCore();
        StartArgs args;
        c.arrange(h, args);
        // The harness always passes its own sink, so the row without one has to call initialize
        // directly.
        const bool started = c.sinkGiven ? h.start(*core, args)
                                         : core->initialize(nullptr, false, 5, "alice", "", "", "", "127.0.0.1",
                                                            5070, "", "", 0, "", 0, "", 0);
        EXPECT_FALSE(started);
        EXPECT_FALSE(core->isInitialized());
        // A default-constructed id stands for no thread.
        EXPECT_EQ(core->coreThreadId(), std::thread::id()) << "no core thread left running";
        // Holds for both kinds of failure: 0 and 0 when no agent was made, 1 and 1 when the agent
        // was made and a later step failed.
        EXPECT_EQ(h.log->countOf("created"), h.log->countOf("destroyed")) << "no agent left behind";
        EXPECT_EQ(h.log->indexOf("agent deleted, core lock held"), -1);
        // Media and the stack thread come after the transport in a good start, so a failed one
        // must not have reached them.
        EXPECT_EQ(h.log->indexOf("audio created"), -1);
        EXPECT_EQ(h.log->indexOf("startStackThread"), -1);
        EXPECT_EQ(h.sink.count(), 0u);

        // Removes the arranged cause. The next agent is built from the script as it is now, and
        // start below uses default arguments on the same core object.
        h.agentFactory = Factory::Works;
        h.script = {};
        ASSERT_TRUE(h.start(*core)) << "a failed start leaves the core ready for another";
        core->unInitialize();
    }
}

// The second call asks for another user and 7 lines, so any argument it wrongly stored would show
// in the address or the line count. The agent counts show that the running agent was neither
// replaced nor deleted.
TEST(CoreStartUp, RefusesASecondStartAndChangesNothing) {
    CoreHarness h;
    auto core = h.makeCore();
    ASSERT_TRUE(h.start(*core));
    StartArgs other;
    other.userName = "bob";
    other.maxLines = 7;
    EXPECT_FALSE(h.start(*core, other));
    EXPECT_EQ(core->addressOfRecord(), "sip:alice@sip.example.com");
    EXPECT_EQ(core->lineCount(), 5);
    // The log also holds "audio created" and "video created", so a count of 1 relies on matching
    // from the start of each entry.
    EXPECT_EQ(h.log->countOf("created"), 1);
    EXPECT_EQ(h.log->countOf("destroyed"), 0);
}

// The host is the user domain, else the server, else the local IP. A port is added only without a
// domain and when it is not 5060, so server port 5080 gives ":5080". With no server and port 0,
// the local SIP port 5070 is used instead. An empty user name is replaced by the authentication
// name.
TEST(CoreStartUp, AddressOfRecordFollowsServerDomainAndPorts) {
    const struct {
        const char* scenario;
        std::string userName, authName, userDomain, sipServer;
        int sipServerPort;
        std::string expected;
    } cases[] = {
        {"domain wins whatever the port", "alice", "", "example.com", "sip.example.com", 5080, "sip:alice@example.com"},
        {"server on 5080", "alice", "", "", "sip.example.com", 5080, "sip:alice@sip.example.com:5080"},
        {"server on 5060", "alice", "", "", "sip.example.com", 5060, "sip:alice@sip.example.com"},
        {"no server, port 5060", "alice", "", "", "", 5060, "sip:alice@127.0.0.1"},
        {"no server, port 5080", "alice", "", "", "", 5080, "sip:alice@127.0.0.1:5080"},
        // Port 0 would name nothing: the address is where this core listens.
        {"no server, port 0", "alice", "", "", "", 0, "sip:alice@127.0.0.1:5070"},
        {"user name from the authentication name", "", "carol", "", "sip.example.com", 5060, "sip:carol@sip.example.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        CoreHarness h;
        auto core = h.makeCore();
        StartArgs args;
        args.userName = c.userName;
        args.authName = c.authName;
        args.userDomain = c.userDomain;
        args.sipServer = c.sipServer;
        args.sipServerPort = c.sipServerPort;
        ASSERT_TRUE(h.start(*core, args));
        EXPECT_EQ(core->addressOfRecord(), c.expected);
    }

    CoreHarness h;
    auto core = h.makeCore();
    StartArgs args;
    args.authName = "";
    ASSERT_TRUE(h.start(*core, args));
    // The space after the second "alice" matters: without it, "alice-auth" would match as well.
    EXPECT_NE(h.log->indexOf("startUp sip:alice@sip.example.com secret alice "), -1)
        << "an empty authentication name takes the user name";
}

// Asking for 250 lines still starts the core, with 100, and smaller counts are kept as asked. A
// count of 0 is refused instead, as the failure table above shows.
TEST(CoreStartUp, LineCountIsCappedAtOneHundred) {
    for (auto [asked, used] : {std::pair{250, 100}, std::pair{100, 100}, std::pair{5, 5}, std::pair{1, 1}}) {
        CoreHarness h;
        auto core = h.makeCore();
        StartArgs args;
        args.maxLines = asked;
        ASSERT_TRUE(h.start(*core, args));
        EXPECT_EQ(core->lineCount(), used);
    }
}

//   shut-down of a core with an unanswered incoming call on line 0:
//   rejectCall(404 "Not Found") -> endAllSessions -> thread stopped -> shutdownDum
//   -> agent, audio and video deleted
TEST(CoreShutDown, RejectsUnansweredCallsBeforeEndingSessions) {
    CoreHarness h;
    auto core = h.makeCore();
    ASSERT_TRUE(h.start(*core));
    const int index = core->takeFreeLine();
    // A taken line with a dialog key is enough to count as an unanswered incoming call. The key 77
    // comes back in the rejectCall entry.
    core->line(index).setDialogKey(77);

    core->unInitialize();
    EXPECT_FALSE(core->isInitialized());
    const int reject = h.log->indexOf("rejectCall 77 404 Not Found");
    const int endAll = h.log->indexOf("endAllSessions");
    const int shutdown = h.log->indexOf("shutdownDum");
    const int agentGone = h.log->indexOf("destroyed");
    const int audioGone = h.log->indexOf("audio destroyed");
    const int videoGone = h.log->indexOf("video destroyed");
    // A missing entry has index -1, which would pass the first comparison below. Once the
    // rejection is known to be there, the chain of comparisons proves that every later entry
    // exists too.
    ASSERT_NE(reject, -1);
    EXPECT_LT(reject, endAll);
    EXPECT_LT(endAll, shutdown);
    EXPECT_LT(shutdown, agentGone);
    EXPECT_LT(agentGone, audioGone);
    EXPECT_LT(audioGone, videoGone);
    EXPECT_FALSE(core->line(index).isInUse()) << "every line is reset";
    // The harness agent tries the lock from a separate thread in its destructor, because the lock
    // is recursive and a try on the owning thread would succeed even while it is held.
    EXPECT_TRUE(h.log->contains("agent deleted, core lock free"));
    EXPECT_EQ(h.log->countOf("rejectCall"), 1);
    EXPECT_EQ(core->coreThreadId(), std::thread::id());
}

// Without a registration, shut-down neither sleeps nor unregisters. With one, it asks for four
// sleeps of 25 ms, 100 ms in all, which the harness records without waiting.
TEST(CoreShutDown, SleepsOnlyToUnregister) {
    {
        CoreHarness h;
        auto core = h.makeCore();
        ASSERT_TRUE(h.start(*core));
        core->unInitialize();
        EXPECT_TRUE(h.sleeps().empty());
        EXPECT_EQ(h.log->indexOf("unregisterAccount"), -1);
    }
    {
        CoreHarness h;
        auto core = h.makeCore();
        ASSERT_TRUE(h.start(*core));
        CoreHarness::registerNow(*core);
        ASSERT_TRUE(core->isRegistered());
        core->unInitialize();
        EXPECT_FALSE(core->isRegistered());
        EXPECT_NE(h.log->indexOf("unregisterAccount sip:alice@sip.example.com"), -1);
        EXPECT_EQ(h.sleeps(), (std::vector<milliseconds>{milliseconds(25), milliseconds(25),
                                                         milliseconds(25), milliseconds(25)}));
    }
}

// After the core thread has stopped, the agent's remaining work runs on the thread that
// shuts down, every 10 ms, until it reports done, and its events arrive on that thread.
TEST(CoreShutDown, DrainsTheAgentOnTheCallingThread) {
    CoreHarness h;
    // Three passes give three events but two sleeps, because the sleeps fall between passes: pass,
    // 10 ms, pass, 10 ms, pass.
    h.script.passesUntilShutdown = 3;
    auto core = h.makeCore();
    ASSERT_TRUE(h.start(*core));
    std::atomic<bool> stopping{false};
    const auto caller = std::this_thread::get_id();
    h.agent->setProcessHook([&] {
        // The core thread runs this hook too until it is stopped. Raising events only on the
        // calling thread, once stopping is set, leaves just the drain passes to be counted.
        if (stopping && std::this_thread::get_id() == caller) core->onPresenceOffline("bob@example.com");
    });
    const std::size_t before = h.sink.count();
    stopping = true;
    core->unInitialize();

    EXPECT_EQ(h.sink.count() - before, 3u);
    const auto threads = h.sink.threads();
    // Events from before the shut-down are skipped, as they may have come from another thread.
    for (std::size_t i = before; i < threads.size(); ++i) EXPECT_EQ(threads[i], std::this_thread::get_id());
    EXPECT_EQ(h.sleeps(), (std::vector<milliseconds>{milliseconds(10), milliseconds(10)}));
}

// The script asks for far more passes than shut-down is willing to make, so it stops after 1001
// sleeps and still deletes the agent. At 10 ms each that would be about 10 seconds, but the
// harness only records them. Nothing is registered here, so no unregister sleeps are mixed into
// the count.
TEST(CoreShutDown, GivesUpOnAnAgentThatNeverFinishes) {
    CoreHarness h;
    h.script.passesUntilShutdown = 1'000'000;
    auto core = h.makeCore();
    ASSERT_TRUE(h.start(*core));
    core->unInitialize();
    EXPECT_EQ(h.sleeps().size(), 1001u);
    EXPECT_NE(h.log->indexOf("destroyed"), -1);
}

TEST(CoreShutDown, StopsTheCoreThreadForGood) {
    CoreHarness h;
    auto core = h.makeCore();
    ASSERT_TRUE(h.start(*core));
    auto* agent = h.agent;
    std::atomic<int> coreThreadPasses{0};
    const auto caller = std::this_thread::get_id();
    // Leaves out passes on the calling thread, since shut-down runs the agent there as well.
    agent->setProcessHook([&] {
        if (std::this_thread::get_id() != caller) ++coreThreadPasses;
    });
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (coreThreadPasses == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(5));
    // Makes sure a core thread was really running, or the check that it has been joined would
    // prove little.
    ASSERT_GT(coreThreadPasses, 0);
    core->unInitialize();
    EXPECT_EQ(core->coreThreadId(), std::thread::id()) << "joined";
    // Start again: a new thread and a new agent, as a host that signs in again.
    ASSERT_TRUE(h.start(*core));
    core->unInitialize();
}

// Follows one core through the states that decide whether a REGISTER goes out: not started,
// negative expiry, waiting for an answer, and registered. A second core without a server shows
// that there is then nothing to register with.
TEST(CoreRegistration, SendsRegisterOnlyWhenItCan) {
    CoreHarness h;
    auto core = h.makeCore();
    EXPECT_FALSE(core->registerServer(90)) << "not initialized";

    StartArgs args;
    args.stunServer = "stun.example.com";
    ASSERT_TRUE(h.start(*core, args));
    EXPECT_FALSE(core->registerServer(-1));
    // The arguments leave the STUN port at 0, and discovery falls back to 3478. It runs even
    // though the call is refused for its negative expiry.
    EXPECT_NE(h.log->indexOf("discoverPublicAddress stun.example.com 3478"), -1)
        << "the STUN discovery runs before expires is checked";
    EXPECT_EQ(h.log->indexOf("registerAccount"), -1);

    EXPECT_TRUE(core->registerServer(90));
    // The fake agent does not confirm by itself, so the core stays unregistered until registerNow
    // reports success.
    EXPECT_TRUE(core->registerServer(90)) << "until the server answers, another REGISTER goes out";
    EXPECT_EQ(h.log->countOf("registerAccount sip:alice@sip.example.com 90"), 2);
    EXPECT_LT(h.log->indexOf("discoverPublicAddress"), h.log->indexOf("registerAccount"));

    CoreHarness::registerNow(*core);
    EXPECT_FALSE(core->registerServer(90)) << "already registered";

    CoreHarness noServer;
    auto peerToPeer = noServer.makeCore();
    StartArgs p2p;
    p2p.sipServer.clear();
    ASSERT_TRUE(noServer.start(*peerToPeer, p2p));
    EXPECT_FALSE(peerToPeer->registerServer(90));
}

// Success sets the state, subscribes to the message summary and raises one record; failure clears
// the state and passes on the server's code and reason.
TEST(CoreRegistration, EventsSetAndClearTheRegisteredState) {
    CoreHarness h;
    auto core = h.makeCore();
    ASSERT_TRUE(h.start(*core));
    CoreHarness::registerNow(*core);
    EXPECT_TRUE(core->isRegistered());
    EXPECT_NE(h.log->indexOf("subscribeMessageSummary sip:alice@sip.example.com"), -1);
    ASSERT_EQ(h.sink.count(), 1u);
    h.sink.inspect(0, [](const SIPCallbackCommand& r) {
        EXPECT_EQ(r.eventType, SIP_EVENT_REGISTER_SUCCESS);
        EXPECT_EQ(r.statusCode, 200);
        EXPECT_STREQ(r.statusText, "Register Success");
        EXPECT_EQ(r.sessionId, 0);
        // A record without a key press holds -1 here, unlike the unused session id, which is 0.
        EXPECT_EQ(r.dtmfTone, -1);
    });

    {
        // Held as it would be during the agent's processing pass, and released at the end of this
        // block before the state is read.
        std::lock_guard lock(core->coreLock());
        core->onRegisterFailure("sip:alice@sip.example.com", 403, "Forbidden");
    }
    EXPECT_FALSE(core->isRegistered());
    h.sink.inspect(1, [](const SIPCallbackCommand& r) {
        EXPECT_EQ(r.eventType, SIP_EVENT_REGISTER_FAILURE);
        EXPECT_EQ(r.statusCode, 403);
        EXPECT_STREQ(r.statusText, "Forbidden");
    });

    // Reports success once more after the failure, so that unRegisterServer has a registration to
    // end.
    core->onRegisterSuccess("", 200);
    core->unRegisterServer();
    EXPECT_FALSE(core->isRegistered());
    const int endAll = h.log->indexOf("endAllSessions");
    // Rules out the -1 of a missing entry, so the comparison below also proves that
    // unregisterAccount was logged, after the sessions ended.
    EXPECT_NE(endAll, -1);
    EXPECT_LT(endAll, h.log->indexOf("unregisterAccount"));
}

}  // namespace
