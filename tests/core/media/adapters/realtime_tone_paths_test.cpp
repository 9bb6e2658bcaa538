// Every block of a call's sound kept on the engine's two other sound paths, heard from
// outside as in realtime_tone_test.cpp (a host on libhalverocore.so alone, sipp in a
// network namespace, echo canceller, gain control, VAD and CNG off), with a steady 440 Hz
// tone through both directions of one call for a minute:
// - ALSA: no PulseAudio server answers the engine, so it takes the ALSA PCM family; its
//   devices are ALSA's pulse plugin on a private daemon that only the plugin reaches (a
//   clocked device on a machine without a sound card). The microphone is the daemon's
//   sine, the speaker a null sink whose monitor parec records.
// - no sound server and no usable device: the steady-clock pacer drives both directions;
//   a WAV file of the tone is the microphone and the far end's sound is taken where the
//   host hears it, the stream callback of the sound as played (on ALSA judged too).
// Our RTP is decoded for the microphone direction; the far end's tone comes from the test.
// Each 20 ms block is judged (support/tone_continuity.h): none dropped, repeated, silenced
// or cut; the first second settles. Idle, and with two spinning processes per core. A fault
// beside a pause of the whole machine is let pass, a few at most (support/machine_pauses.h).
// Each direction is a test of its own on the case's one call (run for whichever comes
// first), so a direction can be left out by a filter without a minute more per case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

#include "support/busy_cores.h"
#include "support/machine_pauses.h"
#include "support/no_sound_server.h"
#include "support/pulse_devices.h"
#include "support/pulse_test_server.h"
#include "support/temp_dir.h"
#include "support/tone_continuity.h"
#include "support/tone_rig.h"
#include "support/tone_wav.h"
#include "tests/core/media/adapters/host_core.h"
#include "tests/core/media/adapters/sipp_media_callee.h"

namespace halvero::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kCall = 60s;  // the sound judged in each case
constexpr double kToneHz = kRigToneHz;
constexpr double kAmplitude = kRigFarEndAmplitude;
constexpr const char* kAlsaMicrophone = "halvero_alsa_mic";
constexpr const char* kAlsaSpeaker = "halvero_alsa_speaker";

enum class Path { alsa, noDevice };

struct PathCase {
    const char* name;
    Path path;
    bool busy;
};

// ALSA's configuration: the tone microphone and the recorded speaker of the daemon at
// server, each as a PCM of the pulse plugin (named so that the device list takes them).
std::string alsaOnPulse(const std::string& server) {
    const auto pcm = [&](const char* name, const char* device, const char* description) {
        return std::string("pcm.") + name + " {\n  type pulse\n  server \"" + server + "\"\n  device \"" + device +
               "\"\n  hint { show on description \"" + description + "\" }\n}\n";
    };
    return pcm(kAlsaMicrophone, kRigToneMicrophone, "Tone microphone") +
           pcm(kAlsaSpeaker, kRigSpeaker, "Recorded speaker") + NoSoundServer::kMissingCard;
}

// What the host's stream callback hands out: the far end's sound as played.
class HeardBlocks {
public:
    static void take(void* user, const short* samples, int lengthBytes) {
        auto* self = static_cast<HeardBlocks*>(user);
        std::lock_guard lock(self->mutex_);
        self->pcm_.insert(self->pcm_.end(), samples, samples + lengthBytes / 2);
    }
    std::vector<std::int16_t> pcm() const {
        std::lock_guard lock(mutex_);
        return pcm_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::int16_t> pcm_;
};

std::vector<std::int16_t> readRaw(const std::string& path) {
    std::vector<std::int16_t> pcm;
    std::ifstream in(path, std::ios::binary);
    for (std::int16_t sample; in.read(reinterpret_cast<char*>(&sample), sizeof sample);) pcm.push_back(sample);
    return pcm;
}

// What one case's call carried, kept for the judgement of each direction.
struct CallSound {
    bool complete = false;     // the call ran its minute
    std::string skipped;       // why it could not run here
    std::vector<std::int16_t> microphone;  // what our RTP carried
    std::vector<std::int16_t> played;      // the far end as the engine played it
    std::vector<std::int16_t> speaker;     // the far end from the speaker (ALSA only)
    double longestSendGapMs = 0;           // the far end's own, so a late far end is told apart
    WallTime firstArrival{};               // of our RTP: the microphone's first block
    WallTime firstSend{};                  // of the far end: the far end's tone's first block
    std::vector<MachinePause> pauses;
    std::string pausesSeen;
};

enum class Heard { byUs, byFarEnd };

// Judged and said in the figures line. Our RTP's sound starts with our first packet; the
// far end's sound as played or recorded starts where its tone first came.
void judge(const char* caseName, const char* direction, const std::vector<std::int16_t>& pcm,
           const CallSound& call, Heard heard) {
    const ToneJudgement judged = judgeToneSpan(pcm, kToneHz, kRigHeard);
    const std::size_t startBlock = heard == Heard::byFarEnd ? 0 : judged.toneStartBlock;
    const WallTime start = heard == Heard::byFarEnd ? call.firstArrival : call.firstSend;
    const std::size_t excused = excusedFaults(judged.faultBlocks, startBlock, start, call.pauses);
    std::printf("[ figures  ] %s %s: %s; %s, %zu faults beside them\n", caseName, direction, judged.summary().c_str(),
                call.pausesSeen.c_str(), excused);
    const std::size_t wanted = std::chrono::duration_cast<std::chrono::seconds>(kCall).count() * kToneBlocksPerSecond;
    EXPECT_GE(judged.blocks, wanted) << direction << ": the tone did not last the call: a path that went quiet";
    EXPECT_EQ(judged.faults(), excused) << direction << ": " << judged.firstFaults << "\n"
                                        << faultsAndPauses(judged.faultBlocks, startBlock, start, call.pauses);
}

void runCall(const PathCase& c, CallSound& out) {
    const bool alsa = c.path == Path::alsa;
    if (!programExists("sipp") || (alsa && !programExists("parec"))) {
        out.skipped = "sipp or parec is not installed";
        return;
    }
    TempDir folder;
    PulseTestServer pulse;
    std::string server;
    if (alsa) {
        std::vector<std::string> modules = toneMicrophoneModules();
        modules.push_back(speakerModule());
        if (!pulse.start(10000, modules)) {
            out.skipped = "no private PulseAudio daemon: " + pulse.error();
            return;
        }
        server = std::getenv("PULSE_SERVER");
    }
    NoSoundServer sound(alsa ? alsaOnPulse(server) : NoSoundServer::kMissingCard);
    ASSERT_EQ(audio::AudioDeviceEnumerator().kind(), audio::AudioBackendKind::alsa);
    const int microphone = alsa ? PulseDeviceIndex(audio::AudioDirection::capture, kAlsaMicrophone) : 0;
    const int speaker = alsa ? PulseDeviceIndex(audio::AudioDirection::playback, kAlsaSpeaker) : 0;
    ASSERT_GE(microphone, 0) << "the pulse plugin's PCM is not listed";
    ASSERT_GE(speaker, 0);
    if (!alsa) {
        ASSERT_EQ(audio::AudioDeviceEnumerator().count(audio::AudioDirection::capture), 0);
        ASSERT_EQ(audio::AudioDeviceEnumerator().count(audio::AudioDirection::playback), 0);
    }
    PeerNamespace ns("tonepath");
    if (!ns.available()) {
        out.skipped = ns.problem();
        return;
    }

    std::unique_ptr<BusyCores> busy;
    if (c.busy) busy = std::make_unique<BusyCores>(kRigSpinnersPerCore);
    const MachinePauseWatch machine;
    const std::string recording = folder / "speaker.raw";
    std::unique_ptr<PeerProcess> recorder;
    if (alsa)
        recorder = std::make_unique<PeerProcess>(
            std::vector<std::string>{"parec", "--server=" + server, std::string("--device=") + kRigSpeaker + ".monitor",
                                     "--raw", "--latency-msec=100", "--format=s16le", "--rate=8000", "--channels=1", recording},
            folder.path());

    HeardBlocks heard;
    HostCore us(ns.localAddress(), 1);
    ASSERT_TRUE(us.get());
    Halvero_enableAEC(us.get(), false);
    Halvero_enableAGC(us.get(), false);
    Halvero_enableVAD(us.get(), false);
    Halvero_enableCNG(us.get(), false);
    if (alsa) {
        Halvero_setAudioDeviceId(us.get(), microphone, speaker);
    } else {
        // Longer than the call: the file's own end is not what is judged.
        const std::string tone = folder / "tone.wav";
        writeToneWav(tone, kToneHz, std::chrono::duration<double>(kCall + 20s).count(), kAmplitude);
        Halvero_setPlayWaveFileToRemote(us.get(), tone.c_str(), true, 0);
    }
    // On ALSA too: a block lost after the engine played it is told from one lost before.
    Halvero_enableAudioStreamCallback(us.get(), 2, &heard, &HeardBlocks::take);  // 2: the far end as played
    SippMediaCallee peer(ns, folder.path(), "media_uas_elsewhere.xml", true);
    ASSERT_TRUE(peer.ok());
    const int session = us.callUntilAnswered(peer.uri());
    ASSERT_GT(session, 0) << "our events: " << us.events() << "\nsipp: " << peer.stoppedOutput();
    RtpEndpoint& media = peer.media();
    media.startSending([](std::uint64_t n) { return steadyTone(kToneHz, kAmplitude, n); });
    // The settling second, and margin for the far end's start and the path's delay.
    const auto lasting = kCall + 3s;
    const bool lasted = media.waitUntil(
        [&] { return media.count() > 0 && media.lastArrival() - media.firstArrival() >= lasting; }, lasting + 20s);
    Halvero_terminateCall(us.get(), session);
    media.stop();
    if (recorder) recorder->stop();
    Halvero_enableAudioStreamCallback(us.get(), 0, nullptr, nullptr);
    ASSERT_TRUE(lasted) << "our RTP stopped; packets: " << media.count();

    out.microphone = soundBySequence(media.packets());
    out.played = heard.pcm();
    const std::vector<WallTime> sent = media.sendTimes();
    ASSERT_FALSE(sent.empty()) << "the far end sent nothing";
    out.firstSend = sent.front();
    out.firstArrival = media.firstArrival();
    out.pauses = machine.pauses();
    out.pausesSeen = machine.summary();
    for (std::size_t i = 1; i < sent.size(); ++i)
        out.longestSendGapMs = std::max(out.longestSendGapMs, std::chrono::duration<double, std::milli>(sent[i] - sent[i - 1]).count());
    if (alsa) out.speaker = readRaw(recording);
    out.complete = true;
    EXPECT_EQ(peer.sipp().wait(10s), 0) << peer.sipp().output();
}

// Each case's call runs once, for whichever direction is judged first.
const CallSound& callOf(const PathCase& c) {
    static std::map<std::string, CallSound> calls;
    const auto [entry, first] = calls.try_emplace(c.name);
    if (first) runCall(c, entry->second);
    return entry->second;
}

class ToneOnEachPath : public ::testing::TestWithParam<PathCase> {};

// Skips where the case's call could not run here; fails where it did not last.
#define TONE_CALL_OR_RETURN(sound)                                                                        \
    const CallSound& sound = callOf(GetParam());                                                          \
    if (!sound.skipped.empty()) GTEST_SKIP() << sound.skipped;                                            \
    ASSERT_TRUE(sound.complete) << "the call did not run its minute (see the first test of this case)"

TEST_P(ToneOnEachPath, MicrophoneToFarEndKeepsEveryBlock) {
    TONE_CALL_OR_RETURN(sound);
    judge(GetParam().name, "microphone to far end", sound.microphone, sound, Heard::byFarEnd);
}

TEST_P(ToneOnEachPath, FarEndToSpeakerKeepsEveryBlock) {
    TONE_CALL_OR_RETURN(sound);
    std::printf("[ figures  ] %s far end: longest gap between its packets %.1f ms\n", GetParam().name,
                sound.longestSendGapMs);
    judge(GetParam().name, "far end as the engine played it", sound.played, sound, Heard::byUs);
    if (GetParam().path == Path::alsa) judge(GetParam().name, "far end to speaker", sound.speaker, sound, Heard::byUs);
}

INSTANTIATE_TEST_SUITE_P(RealTime, ToneOnEachPath,
                         ::testing::Values(PathCase{"AlsaIdle", Path::alsa, false},
                                           PathCase{"AlsaBusy", Path::alsa, true},
                                           PathCase{"NoDeviceIdle", Path::noDevice, false},
                                           PathCase{"NoDeviceBusy", Path::noDevice, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvero::test
