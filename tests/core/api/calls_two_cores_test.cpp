// Two cores in one process call each other through the C interface, on the real user
// agent with recording media adapters: every call event on both sides, in order, and
// DTMF sent as SIP INFO.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/api/halvero_core.h"
#include "support/fake_media_adapters.h"
#include "support/recording_event_sink.h"
#include "tests/core/sip/sipp_process.h"

namespace {

using halvero::test::CallLog;
using halvero::test::FakeAudioBase;
using halvero::test::RecordingEventSink;
using Events = std::vector<int>;

struct Side {
    RecordingEventSink sink;
    HalveroCore* core = nullptr;
    int port = 0;

    explicit Side(const char* user) {
        for (int attempt = 0; attempt < 5 && !core; ++attempt) {
            port = halvero::test::freeUdpPort();
            core = Halvero_initialize(&sink, false, 5, user, user, "secret", "Wrenfoil", "127.0.0.1",
                                      port, "", "", 0, "", 0, "", 0);
        }
        Halvero_addAudioCodec(core, 8);
        Halvero_addAudioCodec(core, 0);
    }
    ~Side() { Halvero_unInitialize(core); }

    Events events() const {
        Events calls;
        for (int type : sink.eventTypes())
            if (type != SIP_EVENT_SIP_MESSAGE_RECEIVED) calls.push_back(type);
        return calls;
    }
    Events waitFor(std::size_t count) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (events().size() < count && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return events();
    }
    int tracesStarting(const std::string& prefix) const {
        int seen = 0;
        for (std::size_t i = 0; i < sink.count(); ++i)
            sink.inspect(i, [&](const SIPCallbackCommand& r) {
                seen += r.eventType == SIP_EVENT_SIP_MESSAGE_RECEIVED && r.sipMessage &&
                        std::string(r.sipMessage).rfind(prefix, 0) == 0;
            });
        return seen;
    }
    // Session id and a text field of the newest record of a type.
    int sessionOf(int type, std::string* codec = nullptr) const {
        int sessionId = 0;
        for (std::size_t i = 0; i < sink.count(); ++i)
            sink.inspect(i, [&](const SIPCallbackCommand& r) {
                if (r.eventType != type) return;
                sessionId = r.sessionId;
                if (codec) *codec = r.audioCodecName;
            });
        return sessionId;
    }
};

class TwoCores : public ::testing::Test {
protected:
    void SetUp() override {
        halvero::api::setServicesForNewCores([log = log] {
            auto services = halvero::api::defaultCoreServices();
            services.createAudio = [log] { return std::make_unique<FakeAudioBase>(log); };
            services.createVideo = nullptr;
            return services;
        });
    }
    void TearDown() override { halvero::api::setServicesForNewCores(nullptr); }

    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
};

//   alice                    bob
//   INVITE (PCMA, PCMU) -->        3
//   4, 5             <--  180
//   6                <--  200      (bob answers)
//   re-INVITE (hold)    -->        11
//   re-INVITE (resume)  -->        12
//   BYE                 -->        8
TEST_F(TwoCores, CallAnswerHoldResumeHangUp) {
    Side alice("alice");
    Side bob("bob");
    ASSERT_TRUE(alice.core && bob.core);

    const std::string target = "sip:bob@127.0.0.1:" + std::to_string(bob.port);
    const int aliceSession = Halvero_call(alice.core, target.c_str(), true);
    ASSERT_GT(aliceSession, 0);
    ASSERT_EQ(bob.waitFor(1), Events{SIP_EVENT_INVITE_INCOMING});
    std::string codec;
    const int bobSession = bob.sessionOf(SIP_EVENT_INVITE_INCOMING, &codec);
    EXPECT_EQ(codec, "PCMA") << "the caller's first codec";
    EXPECT_EQ(alice.waitFor(2), (Events{4, 5}));

    ASSERT_TRUE(Halvero_answerCall(bob.core, bobSession));
    EXPECT_EQ(alice.waitFor(3), (Events{4, 5, 6}));
    EXPECT_EQ(alice.sessionOf(SIP_EVENT_INVITE_ANSWERED), aliceSession);

    ASSERT_TRUE(Halvero_hold(alice.core, aliceSession));
    EXPECT_EQ(bob.waitFor(2), (Events{3, 11}));
    EXPECT_EQ(bob.sessionOf(SIP_EVENT_REMOTE_HOLD), bobSession);
    // The resume goes out once the hold's 200 is back: the call's 200 is traced when it
    // answers and when it connects, the hold's 200 when it answers.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (alice.tracesStarting("SIP/2.0 200") < 3 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(Halvero_unHold(alice.core, aliceSession));
    EXPECT_EQ(bob.waitFor(3), (Events{3, 11, 12}));

    Halvero_terminateCall(alice.core, aliceSession);
    EXPECT_EQ(bob.waitFor(4), (Events{3, 11, 12, 8}));
    EXPECT_EQ(bob.sessionOf(SIP_EVENT_INVITE_CLOSED), bobSession);
    EXPECT_EQ(alice.events(), (Events{4, 5, 6})) << "our own hang-up raises nothing";
}

// The callee hangs up while the caller's line is on hold: the caller hears of it.
TEST_F(TwoCores, CalleeHangsUpAndCallerSeesTheCallClosed) {
    Side alice("alice");
    Side bob("bob");
    ASSERT_TRUE(alice.core && bob.core);
    const std::string target = "sip:bob@127.0.0.1:" + std::to_string(bob.port);
    const int aliceSession = Halvero_call(alice.core, target.c_str(), false);
    ASSERT_EQ(bob.waitFor(1), Events{SIP_EVENT_INVITE_INCOMING});
    ASSERT_TRUE(Halvero_answerCall(bob.core, bob.sessionOf(SIP_EVENT_INVITE_INCOMING)));
    EXPECT_EQ(alice.waitFor(3), (Events{4, 5, 6})) << "late offer: answered in the ACK";
    Halvero_terminateCall(bob.core, bob.sessionOf(SIP_EVENT_INVITE_INCOMING));
    EXPECT_EQ(alice.waitFor(4), (Events{4, 5, 6, 8}));
    EXPECT_EQ(alice.sessionOf(SIP_EVENT_INVITE_CLOSED), aliceSession);
}

// A core shut down in the middle of a call ends it on the wire: the other side closes.
TEST_F(TwoCores, ShutDownDuringACallEndsIt) {
    auto alice = std::make_unique<Side>("alice");
    Side bob("bob");
    ASSERT_TRUE(alice->core && bob.core);
    const std::string target = "sip:bob@127.0.0.1:" + std::to_string(bob.port);
    ASSERT_GT(Halvero_call(alice->core, target.c_str(), true), 0);
    ASSERT_EQ(bob.waitFor(1), Events{SIP_EVENT_INVITE_INCOMING});
    ASSERT_TRUE(Halvero_answerCall(bob.core, bob.sessionOf(SIP_EVENT_INVITE_INCOMING)));
    EXPECT_EQ(alice->waitFor(3), (Events{4, 5, 6}));
    alice.reset();
    EXPECT_EQ(bob.waitFor(2), (Events{3, 8}));
}

// DTMF by SIP INFO between two cores: alice's keys arrive at bob as event 25 with their
// numbers; bob's key while his call only rings goes nowhere, and neither does one on a
// session that is no call.
TEST_F(TwoCores, InfoDtmfKeysArriveAsToneNumbers) {
    Side alice("alice");
    Side bob("bob");
    ASSERT_TRUE(alice.core && bob.core);
    Halvero_enableDTMFOfInfo(alice.core);
    Halvero_enableDTMFOfInfo(bob.core);
    const std::string target = "sip:bob@127.0.0.1:" + std::to_string(bob.port);
    const int aliceSession = Halvero_call(alice.core, target.c_str(), true);
    ASSERT_EQ(bob.waitFor(1), Events{SIP_EVENT_INVITE_INCOMING});
    const int bobSession = bob.sessionOf(SIP_EVENT_INVITE_INCOMING);
    EXPECT_EQ(alice.waitFor(2), (Events{4, 5}));
    Halvero_sendDTMF(bob.core, bobSession, '7');  // not connected yet
    Halvero_sendDTMF(bob.core, bobSession + 9, '7');
    ASSERT_TRUE(Halvero_answerCall(bob.core, bobSession));
    EXPECT_EQ(alice.waitFor(3), (Events{4, 5, 6}));

    const char keys[] = {'1', '9', '*', '#', '0'};
    for (char key : keys) Halvero_sendDTMF(alice.core, aliceSession, key);
    EXPECT_EQ(bob.waitFor(6), (Events{3, 25, 25, 25, 25, 25}));
    std::vector<int> tones;
    for (std::size_t i = 0; i < bob.sink.count(); ++i)
        bob.sink.inspect(i, [&](const SIPCallbackCommand& r) {
            if (r.eventType != SIP_EVENT_DTMF_RECEIVED) return;
            EXPECT_EQ(r.sessionId, bobSession);
            tones.push_back(r.dtmfTone);
        });
    EXPECT_EQ(tones, (std::vector<int>{1, 9, 10, 11, 0}));
    EXPECT_EQ(alice.events(), (Events{4, 5, 6})) << "bob's early key never reached alice";
    Halvero_terminateCall(alice.core, aliceSession);
    EXPECT_EQ(bob.waitFor(7), (Events{3, 25, 25, 25, 25, 25, 8}));
}

}  // namespace

