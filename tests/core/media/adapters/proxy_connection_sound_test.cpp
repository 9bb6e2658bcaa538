// A call of ours over TLS through kamailio (registrar and record-routing proxy) to
// baresip, the two in a network namespace of the test's own, whose TLS connection the
// proxy closes in the middle of the call: after a few idle seconds, or because the
// proxy is killed and started again. The call is not ended by it: sound goes on both
// ways, second by second, for 30 s more, and our hang-up then reaches baresip through
// the proxy over a new connection.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "support/peer_namespace.h"
#include "support/temp_dir.h"
#include "support/tone_wav.h"
#include "tests/core/media/adapters/audio_call_side.h"
#include "tests/core/media/adapters/baresip_peer.h"
#include "tests/core/sip/kamailio_process.h"
#include "tests/core/sip/test_certificates.h"

namespace halvero::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kOurHz = 1000;
constexpr double kPeerHz = 600;
constexpr int kProxyIdleSec = 6;  // below the registration's 30 s keep-alive
constexpr int kCarriedSec = 30;   // the call is listened to this long after the close
constexpr int kRate = 8000;

enum class Loss { ProxyClosesIdleConnection, ProxyRestarts };

// The seconds of pcm (8 kHz) from `from` on in which the tone is weak or missing.
std::vector<int> silentSeconds(const std::vector<std::int16_t>& pcm, std::size_t from, int seconds, double hz,
                               double minimum) {
    std::vector<int> silent;
    for (int second = 0; second < seconds; ++second) {
        const std::size_t start = from + std::size_t(second) * kRate;
        if (start + kRate > pcm.size()) {
            silent.push_back(second);
            continue;
        }
        const std::vector<std::int16_t> piece(pcm.begin() + std::ptrdiff_t(start),
                                              pcm.begin() + std::ptrdiff_t(start + kRate));
        if (toneAmplitude(piece, hz) < minimum) silent.push_back(second);
    }
    return silent;
}

// The call events so far (type:status), SIP traces left out.
std::string eventsOf(const AudioCallSide& side) {
    std::string text;
    for (std::size_t i = 0; i < side.sink.count(); ++i)
        side.sink.inspect(i, [&](const SIPCallbackCommand& r) {
            if (r.eventType != SIP_EVENT_SIP_MESSAGE_RECEIVED)
                text += std::to_string(r.eventType) + ":" + std::to_string(r.statusCode) + " ";
        });
    return text;
}

// Waits (bounded) until the side has raised more than `count` events of the type.
bool waitForMore(const AudioCallSide& side, int type, int count, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (side.countOf(type) <= count && Clock::now() < end) std::this_thread::sleep_for(10ms);
    return side.countOf(type) > count;
}

std::string listed(const std::vector<int>& seconds) {
    std::string text;
    for (int second : seconds) text += std::to_string(second) + " ";
    return text;
}

class ProxyConnectionSound : public ::testing::TestWithParam<Loss> {
protected:
    void SetUp() override {
        if (!programExists("baresip")) GTEST_SKIP() << "baresip is not installed";
        if (!KamailioProcess::installed()) GTEST_SKIP() << "kamailio or sipsak not installed";
        PendingEngines::install(std::chrono::milliseconds(10000), folder / "records");
    }
    void TearDown() override { api::setServicesForNewCores(nullptr); }

    TempDir folder;
};

TEST_P(ProxyConnectionSound, SoundGoesOnBothWaysAndTheHangUpReachesTheFarEnd) {
    const Loss loss = GetParam();
    PeerNamespace net("proxysound");
    if (!net.available()) GTEST_SKIP() << net.problem();
    const int port = freeUdpPort();
    const int tlsPort = freeUdpPort();
    KamailioProcess proxy({net.name(), net.peerAddress(), port, tlsPort, 3600, "",
                           loss == Loss::ProxyClosesIdleConnection ? kProxyIdleSec : 0});
    ASSERT_TRUE(proxy.waitReady()) << proxy.log();
    const TrustedCa ca(proxy.caFile());

    BaresipOptions options;
    options.address = net.peerAddress();
    options.netns = net.name();
    options.sipPort = freeUdpPort();
    options.rtpFirstPort = 40000;
    options.toneHz = kPeerHz;
    options.toneSeconds = 3 * kCarriedSec;  // it ends the call when the tone ends
    TempDir peerFolder;
    BaresipPeer bob(peerFolder.path(), options);
    ASSERT_TRUE(bob.process().waitForOutput("baresip is ready", 10s)) << bob.process().output();

    const TlsServer server{net.peerAddress(), tlsPort};
    AudioCallSide alice("alice", kOurHz, folder, {0}, net.localAddress(), 1, &server);
    ASSERT_TRUE(alice.core);
    ASSERT_TRUE(Halvero_registerServer(alice.core, 300));
    ASSERT_TRUE(waitForMore(alice, SIP_EVENT_REGISTER_SUCCESS, 0, 10s)) << eventsOf(alice) << proxy.log();
    const std::string target = "sip:bob@" + net.peerAddress() + ":" + std::to_string(options.sipPort);
    const int session = Halvero_call(alice.core, target.c_str(), true);
    ASSERT_GT(session, 0);
    ASSERT_TRUE(alice.waitForEvent(SIP_EVENT_INVITE_ANSWERED)) << bob.process().output() << proxy.log();
    ASSERT_TRUE(alice.hears(kPeerHz, 8s)) << bob.process().output();

    // The connection goes: the registration's new one (the flow follows) tells when.
    const int registrations = alice.countOf(SIP_EVENT_REGISTER_SUCCESS);
    if (loss == Loss::ProxyRestarts) {
        proxy.crash();
        proxy.restart();
        ASSERT_TRUE(proxy.waitReady()) << proxy.log();
    }
    ASSERT_TRUE(waitForMore(alice, SIP_EVENT_REGISTER_SUCCESS, registrations,
                            std::chrono::seconds(3 * kProxyIdleSec + 10)))
        << eventsOf(alice) << proxy.log();

    // From here on every second of the call carries the far end's tone to us, and ours
    // to it.
    const std::size_t heardFrom = alice.played.sampleCount();
    const auto closedAt = Clock::now();
    while (Clock::now() - closedAt < std::chrono::seconds(kCarriedSec) && alice.countOf(SIP_EVENT_INVITE_CLOSED) == 0)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(alice.countOf(SIP_EVENT_INVITE_CLOSED), 0) << "the closed connection ended the call";
    EXPECT_EQ(alice.countOf(SIP_EVENT_INVITE_FAILURE), 0);
    const std::vector<std::int16_t> heard = alice.played.last(alice.played.sampleCount() - heardFrom);
    const std::vector<int> weClipped = silentSeconds(heard, 0, kCarriedSec - 1, kPeerHz, 1500.0);
    EXPECT_TRUE(weClipped.empty()) << "seconds without the far end's tone: " << listed(weClipped);

    Halvero_terminateCall(alice.core, session);
    EXPECT_TRUE(bob.process().waitForOutput("terminated", 10s)) << bob.process().output() << proxy.log();
    // What baresip received: its last kCarriedSec seconds before the hang-up carry our
    // tone throughout (its recording ends at the BYE).
    const std::vector<std::int16_t> received = bob.receivedSound();
    ASSERT_GE(received.size(), std::size_t(kCarriedSec) * kRate) << bob.process().output();
    const std::size_t from = received.size() - std::size_t(kCarriedSec) * kRate;
    const std::vector<int> theyClipped = silentSeconds(received, from, kCarriedSec - 1, kOurHz, 2000.0);
    EXPECT_TRUE(theyClipped.empty()) << "seconds without our tone at the far end: " << listed(theyClipped);
}

INSTANTIATE_TEST_SUITE_P(Proxy, ProxyConnectionSound,
                         ::testing::Values(Loss::ProxyClosesIdleConnection, Loss::ProxyRestarts),
                         [](const auto& info) {
                             return std::string(info.param == Loss::ProxyRestarts ? "Restart" : "IdleClose");
                         });

}  // namespace
}  // namespace halvero::test
