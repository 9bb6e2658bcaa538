// Every block of a call's sound kept, heard from outside: a host on libhalverocore.so
// alone, on a private PulseAudio daemon with 48 kHz devices, in a call to sipp in a
// network namespace of its own, with echo canceller, gain control, VAD and CNG off so
// only timing is judged. A steady 440 Hz tone goes through each direction for a minute:
// - microphone to far end: the daemon plays the tone into a null sink whose monitor is our
//   microphone; the test decodes what our RTP carries;
// - far end to speaker: the test's own far end sends the tone; the speaker is a null sink
//   whose monitor parec records.
// Each 20 ms block is judged against the tone (support/tone_continuity.h): none may be
// dropped, repeated, replaced by silence or cut inside; the first second settles. Idle,
// and with two spinning processes per core at normal priority. A fault beside a pause of
// the whole machine is let pass, a few at most (support/machine_pauses.h).
#include <gtest/gtest.h>

#include <fstream>

#include "support/busy_cores.h"
#include "support/machine_pauses.h"
#include "support/pulse_devices.h"
#include "support/pulse_test_server.h"
#include "support/temp_dir.h"
#include "support/tone_continuity.h"
#include "support/tone_rig.h"
#include "tests/core/media/adapters/host_core.h"
#include "tests/core/media/adapters/sipp_media_callee.h"

namespace halvero::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kCall = 60s;  // the sound judged in each case
constexpr double kToneHz = kRigToneHz;
constexpr double kFarEndAmplitude = kRigFarEndAmplitude;
constexpr double kHeard = kRigHeard;
constexpr unsigned kSpinnersPerCore = kRigSpinnersPerCore;
constexpr const char* kToneMicrophone = kRigToneMicrophone;
constexpr const char* kSpeaker = kRigSpeaker;

enum class Direction { microphoneToFarEnd, farEndToSpeaker };

struct ToneCase {
    const char* name;
    Direction direction;
    bool busy;
};

class ToneThroughACall : public ::testing::TestWithParam<ToneCase> {};

TEST_P(ToneThroughACall, KeepsEveryBlock) {
    const ToneCase& c = GetParam();
    const bool outgoing = c.direction == Direction::microphoneToFarEnd;
    if (!programExists("sipp") || !programExists("parec")) GTEST_SKIP() << "sipp or parec is not installed";
    TempDir folder;
    std::vector<std::string> modules;
    if (outgoing)
        modules = toneMicrophoneModules();
    else
        modules = {speakerModule()};
    PulseTestServer pulse;
    if (!pulse.start(10000, modules)) GTEST_SKIP() << "no private PulseAudio daemon: " << pulse.error();
    const int microphone =
        PulseDeviceIndex(audio::AudioDirection::capture, outgoing ? kToneMicrophone : PulseTestServer::kSourceName);
    const int speaker = PulseDeviceIndex(audio::AudioDirection::playback, outgoing ? PulseTestServer::kSinkName : kSpeaker);
    ASSERT_GE(microphone, 0);
    ASSERT_GE(speaker, 0);
    PeerNamespace ns("tone");
    if (!ns.available()) GTEST_SKIP() << ns.problem();

    std::unique_ptr<BusyCores> busy;
    if (c.busy) busy = std::make_unique<BusyCores>(kSpinnersPerCore);
    const MachinePauseWatch machine;
    const std::string recording = folder / "speaker.raw";
    std::unique_ptr<PeerProcess> recorder;
    if (!outgoing)
        recorder = std::make_unique<PeerProcess>(
            std::vector<std::string>{"parec", std::string("--device=") + kSpeaker + ".monitor", "--raw", "--latency-msec=100", "--format=s16le",
                                     "--rate=8000", "--channels=1", recording},
            folder.path());

    HostCore us(ns.localAddress(), 1);
    ASSERT_TRUE(us.get());
    Halvero_setAudioDeviceId(us.get(), microphone, speaker);
    Halvero_enableAEC(us.get(), false);
    Halvero_enableAGC(us.get(), false);
    Halvero_enableVAD(us.get(), false);
    Halvero_enableCNG(us.get(), false);
    SippMediaCallee peer(ns, folder.path(), "media_uas_elsewhere.xml", outgoing);
    ASSERT_TRUE(peer.ok());
    const int session = us.callUntilAnswered(peer.uri());
    ASSERT_GT(session, 0) << "our events: " << us.events() << "\nsipp: " << peer.stoppedOutput();
    RtpEndpoint& media = peer.media();
    if (!outgoing) media.startSending([](std::uint64_t n) { return steadyTone(kToneHz, kFarEndAmplitude, n); });
    // The settling second, and margin for the far end's start and the path's delay.
    const auto lasting = kCall + 3s;
    const bool lasted = media.waitUntil(
        [&] { return media.count() > 0 && media.lastArrival() - media.firstArrival() >= lasting; }, lasting + 20s);
    const WallTime hungUp = wallNow();
    Halvero_terminateCall(us.get(), session);
    media.stop();
    if (recorder) recorder->stop();
    ASSERT_TRUE(lasted) << "our RTP stopped; packets: " << media.count();

    std::vector<std::int16_t> pcm;
    if (outgoing) {
        pcm = soundBySequence(media.packets());
    } else {
        std::ifstream in(recording, std::ios::binary);
        for (std::int16_t sample; in.read(reinterpret_cast<char*>(&sample), sizeof sample);) pcm.push_back(sample);
    }
    const ToneJudgement judged = judgeToneSpan(pcm, kToneHz, kHeard);
    const std::size_t startBlock = outgoing ? 0 : judged.toneStartBlock;
    // When the judged sound's first block was heard, which places every block in time: our
    // first packet's arrival; on the speaker, the hang-up less the tone it recorded. The
    // recorder's start is no anchor: on a loaded machine parec started up to 0.9 s after the
    // far end's tone had, and every fault was then placed that much early.
    WallTime start = media.firstArrival();
    if (!outgoing) {
        const std::size_t end = endOfTone(pcm, kToneHz, kHeard);
        const std::size_t heardBlocks = end > startBlock ? end - startBlock : 0;
        start = hungUp - static_cast<std::int64_t>(heardBlocks) * WallTime(std::chrono::milliseconds(20));
    }
    const std::size_t excused = excusedFaults(judged.faultBlocks, startBlock, start, machine.pauses());
    std::printf("[ figures  ] %s: %s; %s, %zu faults beside them\n", c.name, judged.summary().c_str(),
                machine.summary().c_str(), excused);
    const std::size_t wanted = std::chrono::duration_cast<std::chrono::seconds>(kCall).count() * kToneBlocksPerSecond;
    EXPECT_GE(judged.blocks, wanted) << "the tone did not last the call: a path that went quiet";
    EXPECT_EQ(judged.faults(), excused)
        << judged.firstFaults << "\n"
        << faultsAndPauses(judged.faultBlocks, startBlock, start, machine.pauses());
    EXPECT_EQ(peer.sipp().wait(10s), 0) << peer.sipp().output();
}

INSTANTIATE_TEST_SUITE_P(
    RealTime, ToneThroughACall,
    ::testing::Values(ToneCase{"MicrophoneIdle", Direction::microphoneToFarEnd, false},
                      ToneCase{"MicrophoneBusy", Direction::microphoneToFarEnd, true},
                      ToneCase{"SpeakerIdle", Direction::farEndToSpeaker, false},
                      ToneCase{"SpeakerBusy", Direction::farEndToSpeaker, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvero::test
