// The echo canceller in a call, on a private PulseAudio daemon: the far end (sipp, in a
// network namespace) talks a speech-like signal from a file, which our core plays into
// the speaker sink; a near-end talker (paplay) speaks into the room sink, whose monitor
// is our microphone. With no echo path the canceller keeps the near-end talker (what the
// far end receives stays within 3 dB of the level with the canceller off); with an echo
// path (the speaker delayed into the room, 20 or 60 ms, -10 dB, on the room's own clock
// as a room's path on one sound card is) it takes the echo down by at least 20 dB once it
// has converged. Each also with every core kept busy. The daemon runs as a desktop's
// (shared memory, its default resampler, 48 kHz devices). With the canceller off the far
// end must hear the talker or the echo at about the level the room gives them, so a
// microphone that hears nothing cannot pass. The far end's received level is read from
// our RTP, which sipp's answer sends to the test's receiver beside it.
//
// The echo path is the speaker of echo_room.h: a delay line into the room, which cannot
// move as a loopback's backlog does after one freeze of the machine.
//
// A pause of the whole machine (machine_pauses.h) of kDisturbingPause or more stalls the
// speaker past the point where the pacer covers it and throws both devices' reports off
// for a second; until the streams have settled the echo is outside the filter. Seen here:
// a 150 ms freeze of the machine inside the window left 3-7 dB of reduction over those
// 4 s, and 35-50 dB in the windows after it. A window such a pause falls in, or falls
// within kSettleAfterPause before, is measured again a window later, up to kMostWindows;
// the last is judged whatever happened in it, so a machine that pauses all the time
// cannot pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/busy_cores.h"
#include "support/echo_room.h"
#include "support/machine_pauses.h"
#include "support/pulse_devices.h"
#include "support/pulse_test_server.h"
#include "support/speech_like_signal.h"
#include "support/temp_dir.h"
#include "tests/core/media/adapters/host_core.h"
#include "tests/core/media/adapters/sipp_media_callee.h"
#include "tests/platform/audio/wav_bytes.h"

namespace halvero::test {
namespace {

using namespace std::chrono_literals;

// Both talkers repeat every 2 s: windows of whole periods carry the same energy.
constexpr auto kConverge = 6s;
constexpr auto kWindow = 4s;
constexpr auto kAfterSwitch = 1s;
constexpr auto kDisturbingPause = 40ms;
constexpr auto kSettleAfterPause = 2s;
constexpr int kMostWindows = 3;

const Talker& kFarEnd = kFarEndTalker;
const Talker& kNearEnd = kNearEndTalker;

// How far below its expected level [dB] the sound with the canceller off may arrive (the
// far end's voice passes mu-law twice and the room's loopback; the talker's, the room).
constexpr double kPlainLevelMarginDb = 6.0;

// Mean power [dB re 1] of a talker's own sound.
double talkerDb(const Talker& talker) {
    double energy = 0;
    const std::vector<std::int16_t> period = speechLikePeriod(talker);
    for (const std::int16_t sample : period) energy += double(sample) * sample;
    return 10 * std::log10(energy / double(period.size()) + 1);
}

// Mean power [dB re 1] of what we sent between from and from + kWindow.
double levelDb(const std::vector<ReceivedRtp>& packets, WallTime from) {
    double energy = 0;
    std::size_t samples = 0;
    for (const ReceivedRtp& packet : packets) {
        if (packet.arrival < from || packet.arrival >= from + kWindow) continue;
        for (const std::int16_t sample : packet.pcm) energy += double(sample) * sample;
        samples += packet.pcm.size();
    }
    return samples ? 10 * std::log10(energy / double(samples) + 1) : -1000;
}

struct EchoCase {
    const char* name;
    int echoPathMs;  // the loopback's latency [ms]; 0: no echo path
    bool busy;
};

class EchoCanceller : public ::testing::TestWithParam<EchoCase> {};

TEST_P(EchoCanceller, KeepsTheTalkerAndTakesTheEchoDown) {
    const EchoCase& c = GetParam();
    if (!programExists("sipp") || !programExists("paplay") || !programExists("pactl"))
        GTEST_SKIP() << "sipp, paplay or pactl is not installed";
    TempDir folder;
    // The far end's voice for sipp to stream, and the near-end talker's for paplay.
    {
        std::ofstream ulaw(folder / "far_end.ulaw", std::ios::binary);
        for (const std::int16_t sample : speechLikePeriod(kFarEnd)) ulaw.put(static_cast<char>(muLawEncode(sample)));
        std::vector<std::int16_t> near;
        const std::vector<std::int16_t> period = speechLikePeriod(kNearEnd);
        for (int i = 0; i < 40; ++i) near.insert(near.end(), period.begin(), period.end());
        const std::vector<std::uint8_t> wav = WavBytes().rate(8000).pcm(std::move(near)).build();
        std::ofstream(folder / "near_end.wav", std::ios::binary)
            .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
    }
    if (c.echoPathMs > 0 && !std::filesystem::exists(EchoRoom::kDelayPlugin))
        GTEST_SKIP() << EchoRoom::kDelayPlugin << " (cmt) is not installed";
    PulseTestServer pulse;
    if (!pulse.start(10000, EchoRoom::modules(c.echoPathMs)))
        GTEST_SKIP() << "no private PulseAudio daemon: " << pulse.error();
    if (c.echoPathMs > 0) {
        ASSERT_TRUE(EchoRoom::lowerEcho()) << "the echo path's level";
    }
    const int microphone = PulseDeviceIndex(audio::AudioDirection::capture, EchoRoom::kMicrophone);
    const int speaker =
        PulseDeviceIndex(audio::AudioDirection::playback, c.echoPathMs > 0 ? EchoRoom::kSpeaker : PulseTestServer::kSinkName);
    ASSERT_GE(microphone, 0);
    ASSERT_GE(speaker, 0);
    PeerNamespace ns("echo");
    if (!ns.available()) GTEST_SKIP() << ns.problem();

    const MachinePauseWatch machine(kDisturbingPause);
    std::unique_ptr<BusyCores> busy;
    if (c.busy) busy = std::make_unique<BusyCores>();
    std::unique_ptr<PeerProcess> nearTalker;
    if (c.echoPathMs == 0)
        nearTalker = std::make_unique<PeerProcess>(
            std::vector<std::string>{"paplay", std::string("--device=") + EchoRoom::kSink, folder / "near_end.wav"},
            folder.path());

    HostCore us(ns.localAddress(), 1);
    ASSERT_TRUE(us.get());
    Halvero_setAudioDeviceId(us.get(), microphone, speaker);
    Halvero_enableAGC(us.get(), false);
    Halvero_enableAEC(us.get(), true);
    SippMediaCallee peer(ns, folder.path(), "media_uas_stream_elsewhere.xml", true);
    ASSERT_TRUE(peer.ok());
    const int session = us.callUntilAnswered(peer.uri());
    ASSERT_GT(session, 0) << "our events: " << us.events() << "\nsipp: " << peer.stoppedOutput();
    RtpEndpoint& media = peer.media();
    ASSERT_TRUE(media.waitUntil([&] { return media.count() > 0; }, 10s));
    const WallTime converged = media.firstArrival() + kConverge;
    WallTime cancelledFrom = converged;
    bool cancelledAll = false;
    int windowsPaused = 0;
    for (int window = 0; window < kMostWindows; ++window) {
        cancelledFrom = converged + window * kWindow;
        cancelledAll = media.waitUntil([&] { return media.lastArrival() >= cancelledFrom + kWindow; },
                                       kConverge + kWindow + 20s);
        if (!cancelledAll) break;
        const WallTime settledFrom = cancelledFrom - WallTime(kSettleAfterPause);
        const WallTime windowEnd = cancelledFrom + WallTime(kWindow);
        const std::vector<MachinePause> pauses = machine.pauses();
        const bool paused = std::any_of(pauses.begin(), pauses.end(), [&](const MachinePause& pause) {
            return pause.to >= settledFrom && pause.from <= windowEnd;
        });
        if (!paused) break;
        if (window + 1 < kMostWindows) ++windowsPaused;
    }
    Halvero_enableAEC(us.get(), false);
    const WallTime plainFrom = wallNow() + kAfterSwitch;
    const bool plainAll =
        cancelledAll && media.waitUntil([&] { return media.lastArrival() >= plainFrom + kWindow; }, kWindow + 20s);
    Halvero_terminateCall(us.get(), session);
    media.stop();
    if (nearTalker) nearTalker->stop();
    ASSERT_TRUE(cancelledAll && plainAll) << "our RTP stopped; packets: " << media.count();

    const std::vector<ReceivedRtp> packets = media.packets();
    const double cancelled = levelDb(packets, cancelledFrom);
    const double plain = levelDb(packets, plainFrom);
    std::printf("[ figures  ] %s: far end receives %.1f dB with the canceller, %.1f dB without (%+.1f dB)%s; "
                "%d window(s) measured again after a pause; machine: %s\n",
                c.name, cancelled, plain, cancelled - plain, busy ? " with every core busy" : "", windowsPaused,
                machine.summary().c_str());
    if (c.echoPathMs > 0) {
        EXPECT_GE(plain, talkerDb(kFarEnd) - 10.0 - kPlainLevelMarginDb) << "the echo itself";
        EXPECT_GE(plain - cancelled, 20.0) << "echo reduction";
    } else {
        EXPECT_GE(plain, talkerDb(kNearEnd) - kPlainLevelMarginDb) << "the near-end talker itself";
        EXPECT_GE(cancelled, plain - 3.0) << "the near-end talker is kept";
    }
    EXPECT_EQ(peer.sipp().wait(10s), 0) << peer.sipp().output();
}

INSTANTIATE_TEST_SUITE_P(RealTime, EchoCanceller,
                         ::testing::Values(EchoCase{"TalkerIdle", 0, false}, EchoCase{"TalkerBusy", 0, true},
                                           EchoCase{"Echo20msIdle", 20, false}, EchoCase{"Echo20msBusy", 20, true},
                                           EchoCase{"Echo60msIdle", 60, false}, EchoCase{"Echo60msBusy", 60, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvero::test
