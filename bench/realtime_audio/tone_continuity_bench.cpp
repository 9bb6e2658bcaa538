// Sound kept whole, ours beside baresip in the same run: blocks dropped or put in per
// minute in each direction of a call, idle and with two spinning processes per core at
// normal priority. A private PulseAudio daemon with 48 kHz devices holds both systems'
// devices: the microphone is the monitor of a null sink into which the daemon plays a
// steady 440 Hz tone (module-sine), the speaker a null sink whose monitor parec records.
// sipp (in a network namespace of its own) calls; the far end is this program's RTP
// socket there, which sends the same tone at a sound card's pace and keeps what comes
// back. Both directions are judged in the same call, 20 ms block by block against the
// tone (tests/support/tone_continuity.h), after a second of settling:
// - ours: a host on the C interface answers, on the daemon's devices, with echo
//   canceller, gain control, VAD and CNG off;
// - baresip: Debian's baresip answers, its ALSA module on ALSA's pulse plugin, so to the
//   same daemon. What its decoder gave its player (its sndfile dump) is judged too: where
//   that is whole and the speaker is not, the loss lies in the ALSA plugin's stream.
// Argument 1: seconds of sound judged per call (60). One line per case: the faults per
// minute, then their kinds and the largest phase step, and where the first faults fell
// with how many of them lay beside a pause of the whole machine (tests/support/machine_pauses.h).
// The first line of each load is the rig alone (parec recording the tone sink's monitor,
// no call): what it counts is the measurement's own, not either system's.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <halvero/halvero.h>

#include "answering_core.h"
#include "figures.h"
#include "support/busy_cores.h"
#include "support/machine_pauses.h"
#include "support/pulse_devices.h"
#include "support/pulse_test_server.h"
#include "support/rtp_endpoint.h"
#include "support/temp_dir.h"
#include "support/tone_continuity.h"
#include "support/tone_rig.h"
#include "tests/core/media/adapters/audio_call_side.h"
#include "tests/core/media/adapters/baresip_peer.h"

namespace {

using namespace std::chrono_literals;
using halvero::test::ToneJudgement;

constexpr double kToneHz = halvero::test::kRigToneHz;
constexpr double kFarEndAmplitude = halvero::test::kRigFarEndAmplitude;
constexpr double kHeard = halvero::test::kRigHeard;
constexpr unsigned kSpinnersPerCore = halvero::test::kRigSpinnersPerCore;
constexpr const char* kToneSink = halvero::test::kRigToneSink;
constexpr const char* kToneMicrophone = halvero::test::kRigToneMicrophone;
constexpr const char* kSpeaker = halvero::test::kRigSpeaker;

struct CallFigures {
    std::string error;
    ToneJudgement sent;    // microphone to far end
    ToneJudgement played;  // far end to speaker
    ToneJudgement decoded; // far end to baresip's decoder (its sndfile dump, before its player)
    std::vector<halvero::test::MachinePause> pauses;
    std::string pausesSeen;
    halvero::test::WallTime firstArrival{};  // of the answerer's RTP: the microphone's first block
    halvero::test::WallTime firstSend{};     // of the far end's tone
};

ToneJudgement judge(const std::vector<std::int16_t>& pcm) { return halvero::test::judgeToneSpan(pcm, kToneHz, kHeard); }

std::vector<std::int16_t> readRaw(const std::string& path) {
    std::vector<std::int16_t> pcm;
    std::ifstream in(path, std::ios::binary);
    for (std::int16_t sample; in.read(reinterpret_cast<char*>(&sample), sizeof sample);) pcm.push_back(sample);
    return pcm;
}

// One call from sipp to target, held for seconds and margins; the far end's socket in
// the namespace sends the tone once the answerer's sound comes.
void measureCall(const halvero::test::PeerNamespace& ns, const std::string& target, int seconds, CallFigures& figures) {
    halvero::test::TempDir folder;
    const std::string recording = folder / "speaker.raw";
    halvero::test::PeerProcess recorder({"parec", std::string("--device=") + kSpeaker + ".monitor", "--raw",
                                         "--latency-msec=100", "--format=s16le", "--rate=8000", "--channels=1", recording},
                                        folder.path());
    int port = 0;
    const int fd = ns.socketIn(SOCK_DGRAM, port);
    if (fd < 0) {
        figures.error = "no socket in the namespace";
        return;
    }
    halvero::test::RtpEndpoint farEnd(fd, true);
    const halvero::test::MachinePauseWatch machine;
    const auto lasting = std::chrono::seconds(seconds + 3);
    auto call = halvero::bench::startCaller(ns, target, farEnd.port(), int((seconds + 6) * 1000), {"-timeout", "120s"});
    if (!farEnd.waitUntil([&] { return farEnd.count() > 0; }, 15s)) {
        figures.error = "no RTP from the answerer";
        return;
    }
    farEnd.startSending([](std::uint64_t n) { return halvero::test::steadyTone(kToneHz, kFarEndAmplitude, n); });
    const bool lasted = farEnd.waitUntil([&] { return farEnd.lastArrival() - farEnd.firstArrival() >= lasting; },
                                         lasting + 20s);
    farEnd.stop();
    recorder.stop();
    call->wait(20s);
    if (!lasted) {
        figures.error = "the answerer's RTP stopped";
        return;
    }
    figures.sent = judge(halvero::test::soundBySequence(farEnd.packets()));
    figures.played = judge(readRaw(recording));
    figures.pauses = machine.pauses();
    figures.pausesSeen = machine.summary();
    figures.firstArrival = farEnd.firstArrival();
    const std::vector<halvero::test::WallTime> sent = farEnd.sendTimes();
    if (!sent.empty()) figures.firstSend = sent.front();
}

ToneJudgement measureRig(int seconds) {
    halvero::test::TempDir folder;
    const std::string recording = folder / "tone.raw";
    halvero::test::PeerProcess recorder({"parec", std::string("--device=") + kToneSink + ".monitor", "--raw",
                                         "--format=s16le", "--rate=8000", "--channels=1", recording},
                                        folder.path());
    std::this_thread::sleep_for(std::chrono::seconds(seconds + 2));
    recorder.stop();
    return judge(readRaw(recording));
}

void measureOurs(const halvero::test::PeerNamespace& ns, int seconds, CallFigures& figures) {
    halvero::bench::AnsweringCore host(ns.localAddress(), 1);
    const int microphone = halvero::test::PulseDeviceIndex(halvero::audio::AudioDirection::capture, kToneMicrophone);
    const int speaker = halvero::test::PulseDeviceIndex(halvero::audio::AudioDirection::playback, kSpeaker);
    if (!host.ok() || microphone < 0 || speaker < 0) {
        figures.error = "the core or the daemon's devices are missing";
        return;
    }
    Halvero_setAudioDeviceId(host.core(), microphone, speaker);
    Halvero_enableAEC(host.core(), false);
    Halvero_enableAGC(host.core(), false);
    Halvero_enableVAD(host.core(), false);
    Halvero_enableCNG(host.core(), false);
    measureCall(ns, ns.localAddress() + ":" + std::to_string(host.sipPort()), seconds, figures);
}

void measureBaresip(const halvero::test::PeerNamespace& ns, int seconds, CallFigures& figures) {
    halvero::test::TempDir folder;
    halvero::test::RtpPortClaim ports(300);
    halvero::test::BaresipOptions options;
    options.address = ns.localAddress();
    options.sipPort = halvero::test::freeUdpPort();
    options.rtpFirstPort = ports.first();
    options.codecs = "PCMU";
    // ALSA's pulse plugin reaches the daemon's default devices, set to the tone
    // microphone and the speaker.
    options.player = "alsa,pulse";
    options.source = "alsa,pulse";
    halvero::test::BaresipPeer baresip(folder.path(), options);
    if (!baresip.process().waitForOutput("baresip is ready", 10s)) {
        figures.error = "baresip did not start";
        return;
    }
    measureCall(ns, ns.localAddress() + ":" + std::to_string(options.sipPort), seconds, figures);
    figures.decoded = judge(baresip.receivedSound());
}

// beside: the faults that lay beside a pause of the machine, with the pauses seen; empty for the rig.
void print(const char* direction, const char* system, const char* load, const ToneJudgement& judged,
           const std::string& beside = {}) {
    const double minutes = double(judged.blocks) / halvero::test::kToneBlocksPerSecond / 60;
    std::printf("%-18s %-8s %-5s %6.1f faulty blocks/min  (%s)\n", direction, system, load,
                minutes > 0 ? double(judged.faults()) / minutes : 0.0, judged.summary().c_str());
    // Where they fell, block numbers counted from the pcm's start: a fault to trace.
    if (judged.faults() > 0)
        std::printf("%-18s   first faults: %s%s\n", "", judged.firstFaults.c_str(), beside.c_str());
    std::fflush(stdout);
}

// "; N of them beside a pause of the machine (the pauses seen)", with no bound on N.
std::string beside(const ToneJudgement& judged, std::size_t startBlock, halvero::test::WallTime start,
                   const CallFigures& figures) {
    const std::size_t near = halvero::test::faultsBesidePauses(judged.faultBlocks, startBlock, start, figures.pauses);
    return "; " + std::to_string(near) + " of them beside a pause of the machine (" + figures.pausesSeen + ")";
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
    halvero::test::PeerNamespace ns("tonebn");
    halvero::test::PulseTestServer pulse;
    if (!halvero::bench::peersReady(ns, {"sipp", "baresip", "parec", "pactl"})) return 1;
    std::vector<std::string> modules = halvero::test::toneMicrophoneModules();
    modules.push_back(halvero::test::speakerModule());
    if (!pulse.start(10000, modules)) {
        std::fprintf(stderr, "no PulseAudio daemon: %s\n", pulse.error().c_str());
        return 1;
    }
    halvero::test::RunCommandOutput(std::string("pactl set-default-source ") + kToneMicrophone);
    halvero::test::RunCommandOutput(std::string("pactl set-default-sink ") + kSpeaker);
    std::printf("%d s of a call per case; faulty: dropped, repeated, silenced or cut 20 ms blocks\n", seconds);
    for (const bool busy : {false, true}) {
        std::unique_ptr<halvero::test::BusyCores> spinners;
        if (busy) spinners = std::make_unique<halvero::test::BusyCores>(kSpinnersPerCore);
        const char* load = busy ? "busy" : "idle";
        print("tone sink->parec", "rig", load, measureRig(seconds));
        for (const bool ours : {true, false}) {
            const char* system = ours ? "ours" : "baresip";
            CallFigures figures;
            if (ours) measureOurs(ns, seconds, figures);
            else measureBaresip(ns, seconds, figures);
            if (!figures.error.empty()) {
                std::printf("%-18s %-8s %-5s %s\n", "both directions", system, load, figures.error.c_str());
                continue;
            }
            print("microphone->RTP", system, load, figures.sent, beside(figures.sent, 0, figures.firstArrival, figures));
            print("RTP->speaker", system, load, figures.played,
                  beside(figures.played, figures.played.toneStartBlock, figures.firstSend, figures));
            if (!ours)
                print("RTP->decoder", system, load, figures.decoded,
                      beside(figures.decoded, figures.decoded.toneStartBlock, figures.firstSend, figures));
        }
    }
    return 0;
}
