// Calls of a whole core against peers on another host (a network namespace of the
// test's own): the line's ports mapped by a STUN server that answers late or never, the
// host's thread kept free of STUN waits, one final answer to a re-INVITE however long the
// host keeps the core busy, a refused hold or resume undone, and an answered call whose
// media cannot open ended with BYE.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <sstream>
#include <thread>

#include "core/api/halvero_core.h"
#include "support/fake_media_adapters.h"
#include "support/peer_namespace.h"
#include "support/recording_event_sink.h"
#include "support/stun_responder.h"
#include "tests/core/sip/sipp_process.h"

namespace {

using halvero::test::FakeAudioBase;
using halvero::test::PeerNamespace;
using halvero::test::RecordingEventSink;
using halvero::test::SippProcess;
using halvero::test::StunResponder;
using SessionId = HalveroCore::SessionId;
using namespace std::chrono_literals;

constexpr int kSippPort = 5070;  // inside the peer's own namespace, so always free

bool haveSipp() { return std::system("command -v sipp >/dev/null 2>&1") == 0; }

template <typename Predicate>
bool waitUntil(Predicate done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The status codes of the responses sipp received to the request with this CSeq.
std::multiset<int> responsesTo(const std::string& trace, const std::string& cseq) {
    std::multiset<int> codes;
    std::vector<std::size_t> heads;  // where each logged message's header line starts
    for (std::size_t at = trace.find("UDP message "); at != std::string::npos; at = trace.find("UDP message ", at + 1))
        heads.push_back(at);
    heads.push_back(trace.size());
    for (std::size_t i = 0; i + 1 < heads.size(); ++i) {
        const std::string message = trace.substr(heads[i], heads[i + 1] - heads[i]);
        if (message.rfind("UDP message received", 0) != 0) continue;
        const std::size_t status = message.find("\nSIP/2.0 ");
        if (status == std::string::npos || message.find("CSeq: " + cseq) == std::string::npos) continue;
        codes.insert(std::atoi(message.c_str() + status + 9));
    }
    return codes;
}

class RemoteCalls : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveSipp()) GTEST_SKIP() << "sipp is not installed";
        net = std::make_unique<PeerNamespace>("media");
        if (!net->available()) GTEST_SKIP() << net->problem();
    }

    void TearDown() override {
        if (core) core->unInitialize();
    }

    // A STUN responder on the peer's host, and our core mapping its lines through it.
    bool startWithStun(StunResponder::Mode mode = StunResponder::Mode::XorMapped,
                       std::chrono::milliseconds delay = 0ms) {
        int stunPort = 0;
        const int socket = net->socketIn(SOCK_DGRAM, stunPort);
        if (socket < 0) return false;
        stun = std::make_unique<StunResponder>(mode, socket, stunPort, delay);
        return startCore(stunPort);
    }

    // Our core on our end of the link, mapping its lines through the STUN server (which
    // also binds its SIP transport to that address alone).
    bool startCore(int stunPort) {
        auto services = halvero::api::defaultCoreServices();
        services.createAudio = [this] {
            auto made = std::make_unique<FakeAudioBase>(log);
            audio = made.get();
            made->failOpen(failAudio);
            return made;
        };
        services.createVideo = nullptr;
        core = std::make_unique<HalveroCore>(services);
        for (int attempt = 0; attempt < 5; ++attempt) {
            port = halvero::test::freeUdpPort();
            if (core->initialize(&sink, false, 5, "alice", "alice", "secret", "Wrenfoil", net->localAddress(),
                                 port, "", "", 0, "", 0, net->peerAddress(), stunPort)) {
                core->addAudioCodec(0);
                return true;
            }
        }
        return false;
    }

    SippProcess callee(const std::string& scenario, std::vector<std::string> extra = {}) {
        return SippProcess(scenario, kSippPort, std::move(extra), {net->name(), net->peerAddress()});
    }
    SippProcess caller(const std::string& scenario) {
        return SippProcess(scenario, kSippPort,
                           {net->localAddress() + ":" + std::to_string(port), "-s", "alice"},
                           {net->name(), net->peerAddress()});
    }
    std::string sippTarget() const {
        return "sip:bob@" + net->peerAddress() + ":" + std::to_string(kSippPort);
    }

    std::vector<int> callEvents() const {
        std::vector<int> calls;
        for (int type : sink.eventTypes())
            if (type != SIP_EVENT_SIP_MESSAGE_RECEIVED) calls.push_back(type);
        return calls;
    }
    int countOf(int type) const {
        const auto events = callEvents();
        return int(std::count(events.begin(), events.end(), type));
    }
    bool eventArrived(int type) const { return countOf(type) > 0; }
    int firstSessionOf(int type) const {
        int sessionId = 0;
        for (std::size_t i = 0; i < sink.count() && sessionId == 0; ++i)
            sink.inspect(i, [&](const SIPCallbackCommand& r) {
                if (r.eventType == type) sessionId = r.sessionId;
            });
        return sessionId;
    }
    int lineOf(int sessionId) {
        int dialogKey = -1, index = -1;
        return core->findLineBySession(sessionId, dialogKey, index) ? index : -1;
    }

    std::unique_ptr<PeerNamespace> net;
    std::unique_ptr<StunResponder> stun;
    std::shared_ptr<halvero::test::CallLog> log = std::make_shared<halvero::test::CallLog>();
    RecordingEventSink sink;
    std::unique_ptr<HalveroCore> core;
    FakeAudioBase* audio = nullptr;
    bool failAudio = false;
    int port = 0;
};

// A server 250 ms away is waited for: the line's ports are mapped (to our address on the
// link, as the peer's host sees it), RTP and RTCP together, and the call goes on.
TEST_F(RemoteCalls, StunServerAnsweringAfter250MsMapsThePorts) {
    ASSERT_TRUE(startWithStun(StunResponder::Mode::XorMapped, 250ms));
    SippProcess peer = callee("calls_uas_answer.xml");

    const int sessionId = core->call(sippTarget(), true);
    ASSERT_GT(sessionId, 0);
    const int index = lineOf(sessionId);
    ASSERT_GE(index, 0);
    auto& sdp = core->line(index).sdp();
    EXPECT_EQ(sdp.publicAddress(), net->localAddress());
    EXPECT_EQ(sdp.publicAudioPort(), sdp.localAudioPort());
    EXPECT_GE(core->line(index).audioRtcpSocket(), 0) << "RTCP mapped with RTP";

    ASSERT_TRUE(waitUntil([&] { return eventArrived(SIP_EVENT_INVITE_ANSWERED); }));
    core->terminateCall(SessionId{sessionId});
    EXPECT_EQ(peer.wait(), 0) << peer.output();
}

// A silent server: the first call waits for it without the core lock (the host's other
// operations go on meanwhile), goes out unmapped, and the next call does not ask it.
TEST_F(RemoteCalls, SilentStunServerCostsOneWaitWithoutTheCoreLock) {
    ASSERT_TRUE(startWithStun(StunResponder::Mode::Silent));
    SippProcess peer = callee("calls_uas_answer.xml", {"-m", "2"});

    std::atomic<int> firstSession{0};
    std::thread window([&] { firstSession = core->call(sippTarget(), true); });
    ASSERT_TRUE(waitUntil([&] { return stun->requestsSeen() > 0; }, 5s));
    // The call is inside its STUN wait: the core lock is free for the host.
    const bool lockFree = waitUntil([&] {
        std::unique_lock lock(core->coreLock(), std::try_to_lock);
        return lock.owns_lock();
    }, 500ms);
    window.join();
    EXPECT_TRUE(lockFree) << "the STUN wait held the core lock";
    ASSERT_GT(firstSession.load(), 0);
    const int asked = stun->requestsSeen();
    EXPECT_EQ(core->line(lineOf(firstSession)).sdp().publicAudioPort(), 0);
    ASSERT_TRUE(waitUntil([&] { return eventArrived(SIP_EVENT_INVITE_ANSWERED); }));
    core->terminateCall(SessionId{firstSession.load()});

    const int second = core->call(sippTarget(), true);
    ASSERT_GT(second, 0);
    EXPECT_EQ(stun->requestsSeen(), asked) << "the silent server rests";
    ASSERT_TRUE(waitUntil([&] { return countOf(SIP_EVENT_INVITE_ANSWERED) >= 2; }));
    core->terminateCall(SessionId{second});
    EXPECT_EQ(peer.wait(), 0) << peer.output();
}

// The peer holds the answered call while the host keeps the core lock. Taken up late
// (within the offer's limit) it is answered 200 once and the host told of the hold;
// not taken up in time it is refused 488 once, and the host hears nothing of a hold.
struct BusyHost {
    const char* scenario;
    std::chrono::milliseconds lockHeld;
    int finalStatus;
    bool holdEvent;
};

class RemoteReinvite : public RemoteCalls, public ::testing::WithParamInterface<BusyHost> {};

TEST_P(RemoteReinvite, GetsOneFinalAnswerThatTheHostsEventsAgreeWith) {
    const BusyHost& row = GetParam();
    ASSERT_TRUE(startWithStun());
    SippProcess peer = caller(row.scenario);

    ASSERT_TRUE(waitUntil([&] { return eventArrived(SIP_EVENT_INVITE_INCOMING); }));
    const int sessionId = firstSessionOf(SIP_EVENT_INVITE_INCOMING);
    ASSERT_TRUE(core->answerCall(SessionId{sessionId}));
    {
        // The host busy in the core: sipp's re-INVITE follows our 200 within 100 ms.
        std::lock_guard busy(core->coreLock());
        std::this_thread::sleep_for(row.lockHeld);
    }
    EXPECT_EQ(peer.wait(), 0) << peer.output();
    const auto finals = responsesTo(peer.messages(), "2 INVITE");
    std::multiset<int> finalOnly;
    for (int code : finals)
        if (code >= 200) finalOnly.insert(code);
    ASSERT_FALSE(finalOnly.empty()) << peer.messages();
    EXPECT_EQ(*finalOnly.begin(), row.finalStatus);
    EXPECT_EQ(*finalOnly.rbegin(), row.finalStatus) << "one final answer (resent alike at most)";

    ASSERT_TRUE(waitUntil([&] { return eventArrived(SIP_EVENT_INVITE_CLOSED); }));
    EXPECT_EQ(eventArrived(SIP_EVENT_REMOTE_HOLD), row.holdEvent);
}

INSTANTIATE_TEST_SUITE_P(Cases, RemoteReinvite,
                         ::testing::Values(BusyHost{"calls_uac_reinvite_late.xml", 1000ms, 200, true},
                                           BusyHost{"calls_uac_reinvite_refused.xml", 3500ms, 488, false}));

// Our answer goes out, the media cannot open: the call ends with BYE (sipp waits for it)
// and the host gets event 8 with 488.
TEST_F(RemoteCalls, AnsweredCallWhoseMediaCannotOpenEndsWithBye) {
    failAudio = true;
    ASSERT_TRUE(startWithStun());
    SippProcess peer = caller("calls_uac_media_fails.xml");

    ASSERT_TRUE(waitUntil([&] { return eventArrived(SIP_EVENT_INVITE_INCOMING); }));
    const int sessionId = firstSessionOf(SIP_EVENT_INVITE_INCOMING);
    ASSERT_TRUE(core->answerCall(SessionId{sessionId}));
    EXPECT_EQ(peer.wait(), 0) << peer.output();
    ASSERT_TRUE(waitUntil([&] { return eventArrived(SIP_EVENT_INVITE_CLOSED); }));
    int status = 0;
    for (std::size_t i = 0; i < sink.count(); ++i)
        sink.inspect(i, [&](const SIPCallbackCommand& r) {
            if (r.eventType == SIP_EVENT_INVITE_CLOSED && r.sessionId == sessionId) status = r.statusCode;
        });
    EXPECT_EQ(status, 488);
    EXPECT_EQ(lineOf(sessionId), -1);
}

// The peer refuses our hold (or our resume) with 488: the line is left as it was.
struct RefusedReoffer {
    const char* scenario;
    bool resume;  // hold is answered; the resume is the one refused
};

class RemoteRefusedReoffer : public RemoteCalls, public ::testing::WithParamInterface<RefusedReoffer> {};

TEST_P(RemoteRefusedReoffer, LeavesTheLineAsItWas) {
    const RefusedReoffer& row = GetParam();
    ASSERT_TRUE(startWithStun());
    SippProcess peer = callee(row.scenario);

    const int sessionId = core->call(sippTarget(), true);
    ASSERT_GT(sessionId, 0);
    ASSERT_TRUE(waitUntil([&] { return eventArrived(SIP_EVENT_INVITE_ANSWERED); }));
    const int index = lineOf(sessionId);
    ASSERT_GE(index, 0);
    auto& line = core->line(index);
    ASSERT_TRUE(core->hold(SessionId{sessionId}));
    if (row.resume) {
        ASSERT_TRUE(waitUntil([&] { return line.getHoldAnswerState() == 2; }));
        ASSERT_TRUE(core->unHold(SessionId{sessionId}));
        // Refused: held again, as before the resume.
        EXPECT_TRUE(waitUntil([&] { return line.isLocalHold(); }));
    } else {
        // Refused: flowing again, as before the hold.
        EXPECT_TRUE(waitUntil([&] { return !line.isLocalHold() && line.getHoldAnswerState() == 0; }));
    }
    EXPECT_TRUE(line.isInUse()) << "the call goes on";
    core->terminateCall(SessionId{sessionId});
    EXPECT_EQ(peer.wait(), 0) << peer.output();
}

INSTANTIATE_TEST_SUITE_P(Cases, RemoteRefusedReoffer,
                         ::testing::Values(RefusedReoffer{"calls_uas_hold_refused.xml", false},
                                           RefusedReoffer{"calls_uas_unhold_refused.xml", true}));

}  // namespace
