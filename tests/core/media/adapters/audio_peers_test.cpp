// Calls between our core on the real audio adapter and independent peers started by the
// test: baresip as callee and as caller (plain RTP and SRTP), its recording carrying our
// tone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "support/temp_dir.h"
#include "tests/core/media/adapters/audio_call_side.h"
#include "tests/core/media/adapters/baresip_peer.h"

namespace halvero::test {
namespace {

using namespace std::chrono_literals;

constexpr double kOurHz = 1000;
constexpr double kPeerHz = 600;

class AudioPeers : public ::testing::Test {
protected:
    void SetUp() override {
        if (!programExists("baresip")) GTEST_SKIP() << "baresip is not installed";
        PendingEngines::install(std::chrono::milliseconds(10000), folder / "records");
    }
    void TearDown() override { api::setServicesForNewCores(nullptr); }

    BaresipOptions peerOptions() const {
        BaresipOptions options;
        options.rtpFirstPort = 40000 + static_cast<int>(::getpid() % 200) * 100;
        options.toneHz = kPeerHz;
        return options;
    }

    // Our side hears the peer, the peer's recording of the call carries our tone.
    void expectSoundBothWays(AudioCallSide& us, BaresipPeer& peer, int session) {
        EXPECT_TRUE(us.hears(kPeerHz, 8s)) << peer.process().output();
        // Let the peer record a second of our voice, then end the call so it closes its
        // files.
        const auto heard = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - heard < 1s) std::this_thread::sleep_for(50ms);
        Halvero_terminateCall(us.core, session);
        EXPECT_TRUE(peer.process().waitForOutput("terminated", 5s)) << peer.process().output();
        const std::vector<std::int16_t> received = peer.receivedSound();
        ASSERT_GT(received.size(), 4000u) << peer.process().output();
        // The tone in the middle of what it received (the start may be the jitter buffer filling).
        const std::vector<std::int16_t> middle(received.begin() + static_cast<std::ptrdiff_t>(received.size() / 3),
                                               received.end() - static_cast<std::ptrdiff_t>(received.size() / 6));
        EXPECT_GT(toneAmplitude(middle, kOurHz), 2000.0);
        EXPECT_LT(toneAmplitude(middle, kPeerHz), 500.0) << "not its own sound";
    }

    TempDir folder;
};

struct Encryption { const char* baresip; int policy; };

class AudioPeersEncrypted : public AudioPeers, public ::testing::WithParamInterface<Encryption> {};

TEST_P(AudioPeersEncrypted, BaresipAnswersOurCall) {
    AudioCallSide alice("alice", kOurHz, folder, {0});
    ASSERT_TRUE(alice.core);
    Halvero_setSrtp(alice.core, GetParam().policy);
    BaresipOptions options = peerOptions();
    options.mediaEncryption = GetParam().baresip;
    TempDir peerFolder;
    BaresipPeer bob(peerFolder.path(), options);
    ASSERT_TRUE(bob.process().waitForOutput("baresip is ready", 5s)) << bob.process().output();
    const std::string target = "sip:bob@127.0.0.1:" + std::to_string(bob.sipPort());
    const int session = Halvero_call(alice.core, target.c_str(), true);
    ASSERT_GT(session, 0);
    ASSERT_TRUE(alice.waitForEvent(SIP_EVENT_INVITE_ANSWERED)) << bob.process().output();
    EXPECT_EQ(alice.countOf(SIP_EVENT_INVITE_FAILURE), 0);
    expectSoundBothWays(alice, bob, session);
}

INSTANTIATE_TEST_SUITE_P(Media, AudioPeersEncrypted,
                         ::testing::Values(Encryption{"", 0}, Encryption{"srtp-mand", 1}),
                         [](const auto& info) { return std::string(info.param.policy ? "Srtp" : "Plain"); });

TEST_F(AudioPeers, BaresipCallsUsAndWeAnswer) {
    AudioCallSide alice("alice", kOurHz, folder, {0});
    ASSERT_TRUE(alice.core);
    BaresipOptions options = peerOptions();
    options.commands = {"/dial " + alice.uri("alice")};
    TempDir peerFolder;
    BaresipPeer bob(peerFolder.path(), options);
    ASSERT_TRUE(alice.waitForEvent(SIP_EVENT_INVITE_INCOMING, 10s)) << bob.process().output();
    const int session = alice.sessionOf(SIP_EVENT_INVITE_INCOMING);
    ASSERT_TRUE(Halvero_answerCall(alice.core, session));
    expectSoundBothWays(alice, bob, session);
}

}  // namespace
}  // namespace halvero::test
