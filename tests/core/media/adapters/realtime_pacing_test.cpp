// On a machine without a sound server, whose first ALSA device ("null") hands out blocks
// as fast as they are asked for, a call still sends what a sound card would: 50 RTP
// packets a second, each 160 timestamp units on from the one before, from the
// microphone and from a WAV file played in its place. sipp answers in a network
// namespace of its own and sends our RTP to the test's receiver there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "support/no_sound_server.h"
#include "support/temp_dir.h"
#include "support/tone_wav.h"
#include "tests/core/media/adapters/host_core.h"
#include "tests/core/media/adapters/sipp_media_callee.h"

namespace halvero::test {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::duration<double, std::milli>;

// The call's start may carry a few blocks the device had ready; the rate is judged over
// whole seconds after the first.
constexpr auto kSettle = 1s;
constexpr auto kJudged = 5s;
// A sender that keeps 50 packets a second by sending several at once leaves holes a far
// end's jitter buffer has to cover: paced packets come one per 20 ms, and a gap of three
// packets' time is already a burst. (A machine that parks the whole process that long
// fails it too; the figures line says how long the gap was.)
constexpr double kLongestGapMs = 60;

struct SendingRate {
    std::size_t firstSecond = 0;  // packets in the first second after the first packet
    std::size_t judged = 0;       // packets in the judged seconds
    double perSecond = 0;
    std::size_t badSteps = 0;     // neighbours whose timestamps are not 160 per sequence step apart
    std::size_t steps = 0;
    std::size_t lost = 0;         // packets missing between neighbours (a flood overruns the receiver)
    WallTime longestGap{};
    std::string firstBadStep;
};

SendingRate measure(const std::vector<ReceivedRtp>& all) {
    SendingRate rate;
    if (all.empty()) return rate;
    const WallTime start = all.front().arrival;
    const ReceivedRtp* previous = nullptr;
    for (const ReceivedRtp& packet : all) {
        if (packet.payloadType != 0) continue;  // keep-alives and events are not the voice
        const WallTime since = packet.arrival - start;
        if (since < 1s) ++rate.firstSecond;
        if (since < kSettle || since >= kSettle + kJudged) continue;
        ++rate.judged;
        if (previous) {
            ++rate.steps;
            rate.longestGap = std::max(rate.longestGap, packet.arrival - previous->arrival);
            const auto sequenceStep = static_cast<std::uint16_t>(packet.sequence - previous->sequence);
            const std::uint32_t timestampStep = packet.timestamp - previous->timestamp;
            if (sequenceStep != 1) rate.lost += static_cast<std::uint16_t>(sequenceStep - 1);
            if (timestampStep != 160u * sequenceStep) {
                if (rate.badSteps++ == 0) {
                    char text[160];
                    std::snprintf(text, sizeof text, "seq %u->%u ts %u->%u", previous->sequence, packet.sequence,
                                  previous->timestamp, packet.timestamp);
                    rate.firstBadStep = text;
                }
            }
        }
        previous = &packet;
    }
    rate.perSecond = static_cast<double>(rate.judged) / std::chrono::duration<double>(kJudged).count();
    return rate;
}

struct Source { const char* name; bool waveFile; };

class NoSoundServerPacing : public ::testing::TestWithParam<Source> {};

TEST_P(NoSoundServerPacing, SendsFiftyPacketsASecondWithTimestampsOf160) {
    if (!programExists("sipp")) GTEST_SKIP() << "sipp is not installed";
    NoSoundServer noSound;
    PeerNamespace ns("pace");
    if (!ns.available()) GTEST_SKIP() << ns.problem();
    TempDir folder;
    HostCore us(ns.localAddress(), 1);
    ASSERT_TRUE(us.get());
    if (GetParam().waveFile) {
        writeToneWav(folder / "voice.wav", 700, 2.0);
        Halvero_setPlayWaveFileToRemote(us.get(), (folder / "voice.wav").c_str(), true, 0);  // 0: rewind at the end
    }
    SippMediaCallee peer(ns, folder.path(), "media_uas_elsewhere.xml", false);
    ASSERT_TRUE(peer.ok());
    const int session = us.callUntilAnswered(peer.uri());
    ASSERT_GT(session, 0) << "our events: " << us.events() << "\nsipp: " << peer.stoppedOutput();

    RtpEndpoint& media = peer.media();
    const bool measured = media.waitUntil(
        [&] { return media.count() > 0 && media.lastArrival() - media.firstArrival() >= kSettle + kJudged; }, 30s);
    Halvero_terminateCall(us.get(), session);
    ASSERT_TRUE(measured) << "our RTP did not last " << (kSettle + kJudged).count() << " s; packets: " << media.count();
    media.stop();
    SendingRate rate = measure(media.packets());
    double seconds = std::chrono::duration<double>(kJudged).count();
    if (!media.keptAll()) {
        // A flood the receiver kept only the start of: its rate over the whole call.
        seconds = std::chrono::duration<double>(media.lastArrival() - media.firstArrival()).count();
        rate.perSecond = static_cast<double>(media.count()) / seconds;
        rate.judged = media.count();
    }
    std::printf("[ figures  ] %s: %.1f packets/s over %.1f s (%zu packets), first second %zu, longest gap %.1f ms, "
                "%zu lost, %zu of %zu timestamp steps not 160 per packet (%s)\n",
                GetParam().name, rate.perSecond, seconds, rate.judged, rate.firstSecond, std::chrono::duration<double, std::milli>(rate.longestGap).count(),
                rate.lost, rate.badSteps, rate.steps, rate.firstBadStep.c_str());
    EXPECT_GE(rate.perSecond, 48.0);
    EXPECT_LE(rate.perSecond, 52.0);
    EXPECT_EQ(rate.badSteps, 0u) << "first: " << rate.firstBadStep;
    EXPECT_LE(Ms(rate.longestGap).count(), kLongestGapMs);
    EXPECT_EQ(peer.sipp().wait(10s), 0) << peer.sipp().output();
}

INSTANTIATE_TEST_SUITE_P(RealTime, NoSoundServerPacing,
                         ::testing::Values(Source{"Microphone", false}, Source{"WaveFile", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvero::test
