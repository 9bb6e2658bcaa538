// A call whose sound card's crystal is 0.3 % fast, and one whose card is 0.3 % slow, for a
// minute each (both at once), against sipp and the test's own RTP far end in a network
// namespace, the far end on the steady clock. Our core runs the real engine and adapter on
// a fake device pair driven by the skewed clock (support/skewed_clock_devices.h), with
// echo canceller, gain control, VAD and CNG off so only timing is judged.
// - microphone to far end: the fake microphone's 440 Hz tone, decoded from the RTP that
//   reaches the far end: every block whole (support/tone_continuity.h), the RTP
//   timestamps advancing by exactly the samples sent, and the packet rate the card's.
// - far end to speaker: the far end sends a 440 Hz tone at 50 packets a second; what the
//   fake speaker took: no block silent or cut, no click (no step between samples beyond
//   the tone's own), and the delay from the far end's send to the speaker held within a
//   bound while the jitter buffer makes up the 0.3 % by whole pitch periods. The delay is
//   read from a slow 10 % swell of the far end's tone (one every 2 s of its sound): the
//   swell's phase in what the speaker played says which of the far end's packets it is.
// The figures also tell how long the far end's sender, our receive path (packets reaching
// the engine) and our device threads were held up at worst, so a fault can be placed.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "core/media/audio/device_capture.h"
#include "core/media/audio/device_play.h"
#include "core/media/audio/mm_audio_manager.h"
#include "platform/audio/audio_device_enumerator.h"
#include "platform/audio/device_clock_capture.h"
#include "platform/audio/device_clock_playback.h"
#include "support/fake_audio_device_backend.h"
#include "support/machine_pauses.h"
#include "support/peer_namespace.h"
#include "support/peer_process.h"
#include "support/skewed_clock_devices.h"
#include "support/temp_dir.h"
#include "support/tone_continuity.h"
#include "tests/core/media/adapters/audio_call_side.h"
#include "tests/core/media/adapters/host_core.h"
#include "tests/core/media/adapters/sipp_media_callee.h"

namespace halvero::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kCall = 60s;  // the sound judged in each call
constexpr double kSkew = 0.003;
constexpr double kToneHz = 440;
constexpr double kMicrophoneAmplitude = 8000;
// Below 8192 at the swell's top, so the far end's u-law code steps by 256 throughout.
constexpr double kFarEndAmplitude = 7000;
constexpr double kHeard = 500;  // a block whose tone is this loud carries it
constexpr int kRate = 8000;
constexpr int kBlockSamples = kToneBlockSamples;

// The far end's swell: its depth and its period in the far end's samples (100 packets).
constexpr double kSwellDepth = 0.1;
constexpr std::uint64_t kSwellSamples = 16000;
constexpr double kSwellSeconds = double(kSwellSamples) / kRate;

// The packet rate follows the card's clock: within a third of the skew of it.
constexpr double kRateTolerance = kSkew / 3;
// No click: no step between played samples beyond the tone's own at the swell's top and
// a join's rounding (the margin of the jitter buffer's own tests), plus one u-law code
// step (two coded copies of the tone, joined, may each be half a step off). A join a
// tenth of a period out of phase would add some 1300.
constexpr double kJoinMargin = 1.03;
constexpr double kWireCodeStep = 256;
// The jitter buffer keeps its level within a packet or two of its target (the adapter's
// is shallow) and the fake speaker holds nothing; the phase between the far end's sends
// and the speaker's blocks turns by a block every 6.7 s. A buffer that does not make up
// the clocks' difference drifts 180 ms over the minute.
constexpr double kDelaySpreadMs = 60;
constexpr double kDelayMaxMs = 120;
// A window of the delay after a pause of the machine longer than kFarEndHeldUpUs is left
// out until the backlog is played down (kShrinkFast: about a second); in CI a pause of
// 183 ms put one window's delay 70 ms above the rest.
constexpr std::int64_t kDelayRecoveryUs = 2000000;
// The far end keeps the steady clock's pace, or the test does not hold it to ours: a wait
// of its sender longer than this (a machine that held up even its real-time thread) makes
// the speaker's blocks for a second after it unjudged, and if that leaves out more than
// a fifth of the call, the run tells so and fails. A virtual machine under a busy host
// stops a core for 10-30 ms dozens of times a minute, the far end's thread with it; in CI
// that held the sender six times in a minute (308 blocks unjudged). What is left, 48 s,
// still holds every fault a path that loses, repeats or clicks makes.
constexpr std::int64_t kFarEndHeldUpUs = 30000;
constexpr std::size_t kUnjudgedShare = 5;  // at most 1/kUnjudgedShare of the call
constexpr std::int64_t kFarEndRecoveryUs = 1000000;

std::int16_t microphoneTone(std::uint64_t sample) { return steadyTone(kToneHz, kMicrophoneAmplitude, sample); }

std::int16_t farEndTone(std::uint64_t sample) {
    const double swell = std::sin(2 * std::numbers::pi * double(sample % kSwellSamples) / double(kSwellSamples));
    return steadyTone(kToneHz, kFarEndAmplitude * (1 + kSwellDepth * swell), sample);
}

// The largest step between samples of the far end's tone, before coding.
double farEndOwnStep() {
    return 2 * kFarEndAmplitude * (1 + kSwellDepth) * std::sin(std::numbers::pi * kToneHz / kRate);
}

// The speaker's blocks [first, end) to judge: all but those within a second after a wait
// of the far end's sender longer than kFarEndHeldUpUs.
std::vector<bool> blocksToJudge(const std::vector<std::int64_t>& blockTimesUs, const std::vector<std::int64_t>& sendsUs,
                                std::size_t first, std::size_t end, std::size_t& waits) {
    std::vector<bool> judged(std::min(end, blockTimesUs.size()), false);
    for (std::size_t b = first; b < judged.size(); ++b) judged[b] = true;
    waits = 0;
    for (std::size_t k = 1; k < sendsUs.size(); ++k) {
        if (sendsUs[k] - sendsUs[k - 1] <= kFarEndHeldUpUs) continue;
        ++waits;
        for (std::size_t b = first; b < judged.size(); ++b)
            if (blockTimesUs[b] >= sendsUs[k - 1] && blockTimesUs[b] <= sendsUs[k] + kFarEndRecoveryUs) judged[b] = false;
    }
    return judged;
}

// The tone judged over each run of judged blocks, the counts added up.
ToneJudgement judgeRuns(const std::vector<std::int16_t>& pcm, const std::vector<bool>& judged) {
    ToneJudgement total;
    for (std::size_t b = 0; b < judged.size();) {
        if (!judged[b]) {
            ++b;
            continue;
        }
        std::size_t end = b;
        while (end < judged.size() && judged[end]) ++end;
        const ToneJudgement run = judgeTone(pcm, kToneHz, b, end);
        total.blocks += run.blocks;
        total.silent += run.silent;
        total.dropped += run.dropped;
        total.repeated += run.repeated;
        total.otherSteps += run.otherSteps;
        total.distorted += run.distorted;
        total.largestStepDegrees = std::max(total.largestStepDegrees, run.largestStepDegrees);
        total.levelAmplitude = std::max(total.levelAmplitude, run.levelAmplitude);
        total.firstFaults += run.firstFaults;
        total.faultBlocks.insert(total.faultBlocks.end(), run.faultBlocks.begin(), run.faultBlocks.end());
        b = end;
    }
    return total;
}

double largestStep(const std::vector<std::int16_t>& pcm, const std::vector<bool>& judged) {
    double largest = 0;
    for (std::size_t b = 0; b < judged.size(); ++b) {
        if (!judged[b]) continue;
        for (std::size_t n = std::max<std::size_t>(b * kBlockSamples, 1); n < (b + 1) * kBlockSamples; ++n)
            largest = std::max(largest, std::abs(double(pcm[n]) - double(pcm[n - 1])));
    }
    return largest;
}

// Solves the 3x3 system m x = v (Cramer's rule; the fits below are well conditioned).
std::array<double, 3> solve3(const double m[3][3], const double v[3]) {
    auto det = [](const double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double d = det(m);
    std::array<double, 3> x{};
    for (int column = 0; column < 3; ++column) {
        double replaced[3][3];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) replaced[r][c] = c == column ? v[r] : m[r][c];
        x[column] = det(replaced) / d;
    }
    return x;
}

struct DelayRange {
    double minMs = 1e9;
    double maxMs = -1e9;
    std::size_t windows = 0;
    std::size_t besidePauses = 0;  // fitted, but left out of the range
};

// Whether a pause of the machine longer than the far end's held-up bound lies within a
// swell window [fromUs, toUs], or ended less than kDelayRecoveryUs before it. Such a pause stops our receiving
// thread too: the packets it held come in as a burst, and the jitter buffer takes a
// second or so to play the backlog down, so the delay there says nothing of the clocks.
bool besideLongPause(std::int64_t fromUs, std::int64_t toUs, const std::vector<MachinePause>& pauses) {
    for (const MachinePause& p : pauses) {
        const std::int64_t pauseFrom = std::chrono::duration_cast<std::chrono::microseconds>(p.from).count();
        const std::int64_t pauseTo = std::chrono::duration_cast<std::chrono::microseconds>(p.to).count();
        if (pauseTo - pauseFrom <= kFarEndHeldUpUs) continue;
        if (pauseFrom <= toUs && pauseTo + kDelayRecoveryUs >= fromUs) return true;
    }
    return false;
}

// The delay from the far end's send to the speaker, from the swell's phase in each run of
// a swell's length of played blocks: a block's level, at the time the speaker took it,
// follows the swell of the sound it carries, which left the far end `delay` earlier. A
// window's fit level = c0 + R sin(W u + phi), u the block's time from the far end's first
// send (to its middle), gives phi = -W delay. Unwrapped from window to window.
// Blocks fainter than `faint` (a hole the judge counts on its own) are left out of the fit.
DelayRange delayRange(const std::vector<std::int16_t>& pcm, const std::vector<std::int64_t>& blockTimesUs,
                      const std::vector<bool>& judged, std::int64_t firstSendUs, double faint,
                      const std::vector<MachinePause>& pauses) {
    const double w = 2 * std::numbers::pi / kSwellSeconds;
    const std::size_t window = kSwellSamples / kBlockSamples;
    DelayRange range;
    double previous = -1;
    std::size_t start = 0;
    while (start < judged.size() && !judged[start]) ++start;
    for (; start + window <= judged.size(); start += window) {
        double m[3][3] = {}, v[3] = {};
        std::size_t fitted = 0;
        for (std::size_t b = start; b < start + window; ++b) {
            if (!judged[b]) continue;
            const double level = toneBlockAmplitude(pcm, kToneHz, b);
            if (level < faint) continue;
            ++fitted;
            const double u = double(blockTimesUs[b] - firstSendUs) / 1e6 + 0.5 * kBlockSamples / kRate;
            const double basis[3] = {1, std::sin(w * u), std::cos(w * u)};
            for (int r = 0; r < 3; ++r) {
                v[r] += basis[r] * level;
                for (int c = 0; c < 3; ++c) m[r][c] += basis[r] * basis[c];
            }
        }
        if (fitted < window / 2) continue;  // most of a swell unjudged
        const auto fit = solve3(m, v);
        const double phi = std::atan2(fit[2], fit[1]);
        double delay = std::fmod(-phi / w, kSwellSeconds);
        if (delay < 0) delay += kSwellSeconds;
        if (previous >= 0) delay += std::round((previous - delay) / kSwellSeconds) * kSwellSeconds;
        previous = delay;
        if (besideLongPause(blockTimesUs[start], blockTimesUs[start + window - 1], pauses)) {
            ++range.besidePauses;
            continue;
        }
        range.minMs = std::min(range.minMs, delay * 1000);
        range.maxMs = std::max(range.maxMs, delay * 1000);
        ++range.windows;
    }
    return range;
}

// Packets per second of the stream over its packets' arrivals (least squares of arrival
// on sequence), as a fraction of the nominal 50, less one.
double rateSkew(const std::vector<ReceivedRtp>& packets) {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    std::int64_t index = 0;
    std::uint16_t last = 0;
    bool started = false;
    for (const ReceivedRtp& p : packets) {
        if (p.payloadType != 0) continue;
        if (started) index += static_cast<std::int16_t>(static_cast<std::uint16_t>(p.sequence - last));
        last = p.sequence;
        started = true;
        const double x = double(index), y = double(p.arrival.count()) / 1e9;
        n += 1;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);  // seconds per packet
    return double(kBlockSamples) / kRate / slope - 1;
}

// The longest wait between two of the times (microseconds), in milliseconds: where a
// fault is found, it tells the far end's or our device's thread held up from the rest.
double longestWaitMs(const std::vector<std::int64_t>& timesUs) {
    std::int64_t longest = 0;
    for (std::size_t i = 1; i < timesUs.size(); ++i) longest = std::max(longest, timesUs[i] - timesUs[i - 1]);
    return double(longest) / 1000;
}

std::vector<std::int64_t> microseconds(const std::vector<WallTime>& times) {
    std::vector<std::int64_t> us;
    for (const WallTime t : times) us.push_back(t.count() / 1000);
    return us;
}

std::vector<std::int64_t> arrivals(const std::vector<ReceivedRtp>& packets) {
    std::vector<std::int64_t> us;
    for (const ReceivedRtp& p : packets)
        if (p.payloadType == 0) us.push_back(p.arrival.count() / 1000);
    return us;
}

struct RtpSteps {
    std::size_t packets = 0;
    std::size_t gaps = 0;            // a sequence number skipped or out of order
    std::size_t timestampSteps = 0;  // a timestamp that does not advance by the samples between
};

RtpSteps rtpSteps(const std::vector<ReceivedRtp>& packets) {
    RtpSteps steps;
    const ReceivedRtp* last = nullptr;
    for (const ReceivedRtp& p : packets) {
        if (p.payloadType != 0) continue;
        ++steps.packets;
        if (last) {
            const auto sequences = static_cast<std::uint16_t>(p.sequence - last->sequence);
            const auto samples = static_cast<std::uint32_t>(p.timestamp - last->timestamp);
            steps.gaps += sequences != 1;
            steps.timestampSteps += samples != std::uint32_t(sequences) * std::uint32_t(p.pcm.size());
        }
        last = &p;
    }
    return steps;
}

// The engine with the time each received packet reached it kept: where the speaker lost
// sound while the far end kept its pace, it tells whether the packets came late to the
// engine (our receive path held up) or the engine lost them.
class PacketTimedEngine : public OrvaLib::IAudioManager {
public:
    explicit PacketTimedEngine(std::unique_ptr<OrvaLib::IAudioManager> engine) : engine_(std::move(engine)) {}
    std::vector<std::int64_t> packetTimesUs() const {
        std::lock_guard lock(mutex_);
        return packetTimesUs_;
    }

    int PutReceivedPacket(int channelId, const AudioBlock* block) override {
        {
            std::lock_guard lock(mutex_);
            packetTimesUs_.push_back(wallNow().count() / 1000);
        }
        return engine_->PutReceivedPacket(channelId, block);
    }
    int GetCaptureDevices(OrvaLib::AudioDeviceInfo* d, int n) override { return engine_->GetCaptureDevices(d, n); }
    int GetPlaybackDevices(OrvaLib::AudioDeviceInfo* d, int n) override { return engine_->GetPlaybackDevices(d, n); }
    int OpenCapture(const OrvaLib::AudioDeviceInfo* d, int rate, int ms, OrvaLib::CAudioCaptureDataHandler* h) override {
        return engine_->OpenCapture(d, rate, ms, h);
    }
    int SetCaptureInputFile(const char* path, int on, int mode) override {
        return engine_->SetCaptureInputFile(path, on, mode);
    }
    void CloseCapture() override { engine_->CloseCapture(); }
    int EnableRecording(int on) override { return engine_->EnableRecording(on); }
    int SetRecordPathName(const char* folder, const char* base, int format) override {
        return engine_->SetRecordPathName(folder, base, format);
    }
    void SetMixedStreamCallback(int on, void* user, OrvaLib::AudioStreamCallback f) override {
        engine_->SetMixedStreamCallback(on, user, f);
    }
    void SetStreamCallback(int mode, void* user, OrvaLib::AudioStreamCallback f) override {
        engine_->SetStreamCallback(mode, user, f);
    }
    int EnableConference(int on, OrvaLib::CConfMixDataHandler* h) override { return engine_->EnableConference(on, h); }
    int FlushChannels() override { return engine_->FlushChannels(); }
    int SetJitterBuffer(int depth, int pool) override { return engine_->SetJitterBuffer(depth, pool); }
    int AddChannel(int id, int payloadType) override { return engine_->AddChannel(id, payloadType); }
    int RemoveChannel(int id) override { return engine_->RemoveChannel(id); }
    int HasChannel(int id) override { return engine_->HasChannel(id); }
    int SetChannelHold(int id, int hold) override { return engine_->SetChannelHold(id, hold); }
    int OpenPlayback(const OrvaLib::AudioDeviceInfo* d, int rate, int ms, OrvaLib::CAudioPlayDataHandler* h) override {
        return engine_->OpenPlayback(d, rate, ms, h);
    }
    void ClosePlayback() override { engine_->ClosePlayback(); }
    int SetOption(int option, const int* value) override { return engine_->SetOption(option, value); }
    int GetOption(int option, int* value) override { return engine_->GetOption(option, value); }

private:
    const std::unique_ptr<OrvaLib::IAudioManager> engine_;
    mutable std::mutex mutex_;
    std::vector<std::int64_t> packetTimesUs_;  // guarded by mutex_
};

// The real engine, as CreateAudioManager builds it, on a fake card: the device-clock
// streams over the skewed devices, which the test keeps pointers to (the engine owns them
// and lives as long as its core).
PacketTimedEngine* makeSkewedEngine(double skew, SkewedClockCapture** capture, SkewedClockPlayback** playback) {
    auto backend = std::make_shared<FakeAudioDeviceBackend>(
        std::vector<audio::AudioDeviceEntry>{{"Skewed microphone", "mic"}},
        std::vector<audio::AudioDeviceEntry>{{"Skewed speaker", "speaker"}});
    auto devices = std::make_shared<const audio::AudioDeviceEnumerator>(backend);
    auto microphone = std::make_unique<SkewedClockCapture>(skew, microphoneTone);
    // Stamped on the wall clock, as the far end's sends are.
    auto speaker = std::make_unique<SkewedClockPlayback>(skew, [] { return wallNow().count() / 1000; });
    *capture = microphone.get();
    *playback = speaker.get();
    OrvaLib::CMMAudioManager::Parts parts;
    parts.capture = std::make_unique<OrvaLib::CDeviceCapture>(
        std::make_unique<audio::DeviceClockCapture>(std::move(microphone)), devices);
    parts.play = std::make_unique<OrvaLib::CDevicePlay>(
        std::make_unique<audio::DeviceClockPlayback>(std::move(speaker)), devices);
    parts.devices = devices;
    OrvaLib::UseEngineProcessing(parts);
    return new PacketTimedEngine(std::make_unique<OrvaLib::CMMAudioManager>(std::move(parts)));
}

struct SkewCase {
    const char* name;
    double skew;
};

// One call on a card of one skew.
struct SkewedCall {
    const SkewCase c;
    SkewedClockCapture* capture = nullptr;
    SkewedClockPlayback* playback = nullptr;
    PacketTimedEngine* engine = nullptr;
    std::unique_ptr<HostCore> us;
    std::unique_ptr<SippMediaCallee> peer;
    int session = 0;

    SkewedCall(const SkewCase& skewCase, const PeerNamespace& ns, const std::string& folder) : c(skewCase) {
        PendingEngines::instance().push([this] { return engine = makeSkewedEngine(c.skew, &capture, &playback); });
        us = std::make_unique<HostCore>(ns.localAddress(), 1);
        PendingEngines::instance().clear();
        if (!us->get() || !capture) return;
        Halvero_enableAEC(us->get(), false);
        Halvero_enableAGC(us->get(), false);
        Halvero_enableVAD(us->get(), false);
        Halvero_enableCNG(us->get(), false);
        peer = std::make_unique<SippMediaCallee>(ns, folder, "media_uas_elsewhere.xml", true);
        if (!peer->ok()) return;
        session = us->callUntilAnswered(peer->uri());
        if (session > 0) peer->media().startSending(farEndTone);
    }
};

TEST(SkewedDeviceClock, KeepsEveryBlockAndTheDelayBothWays) {
    if (!programExists("sipp")) GTEST_SKIP() << "sipp is not installed";
    PeerNamespace ns("skew");
    if (!ns.available()) GTEST_SKIP() << ns.problem();
    TempDir folder;
    PendingEngines::install(10s, folder / "records");

    const SkewCase cases[] = {{"Fast", +kSkew}, {"Slow", -kSkew}};
    const MachinePauseWatch machine;
    std::vector<std::unique_ptr<SkewedCall>> calls;
    for (const SkewCase& c : cases) {
        calls.push_back(std::make_unique<SkewedCall>(c, ns, folder.path()));
        SkewedCall& call = *calls.back();
        ASSERT_TRUE(call.us->get() && call.capture) << c.name << ": no core on the skewed card";
        ASSERT_TRUE(call.peer && call.peer->ok()) << c.name;
        ASSERT_GT(call.session, 0) << c.name << ": " << call.peer->sipp().output();
    }
    // The settling second, and margin for the far end's start and the path's delay.
    const auto lasting = kCall + 3s;
    for (auto& call : calls) {
        RtpEndpoint& media = call->peer->media();
        const bool lasted = media.waitUntil(
            [&] { return media.count() > 0 && media.lastArrival() - media.firstArrival() >= lasting; }, lasting + 20s);
        EXPECT_TRUE(lasted) << call->c.name << ": our RTP stopped; packets: " << media.count();
    }
    for (auto& call : calls) {
        Halvero_terminateCall(call->us->get(), call->session);
        call->peer->media().stop();
    }

    const double ownStep = farEndOwnStep();
    const std::size_t wanted = std::chrono::duration_cast<std::chrono::seconds>(kCall).count() * kToneBlocksPerSecond;
    for (auto& call : calls) {
        SCOPED_TRACE(call->c.name);
        RtpEndpoint& media = call->peer->media();
        const std::vector<ReceivedRtp> packets = media.packets();

        // Microphone to far end.
        const ToneJudgement sent = judgeToneSpan(soundBySequence(packets), kToneHz, kHeard);
        const RtpSteps steps = rtpSteps(packets);
        const double rate = rateSkew(packets);
        std::printf("[ figures  ] %s card, microphone: %s; %zu packets, %zu gaps, %zu timestamp steps off; "
                    "packet rate %+.3f %% (card %+.3f %%); longest wait between arrivals %.1f ms\n",
                    call->c.name, sent.summary().c_str(), steps.packets, steps.gaps, steps.timestampSteps, rate * 100,
                    call->c.skew * 100, longestWaitMs(arrivals(packets)));
        EXPECT_GE(sent.blocks, wanted) << "the microphone's tone did not last the call";
        EXPECT_EQ(sent.faults(), 0u) << sent.firstFaults;
        EXPECT_EQ(steps.gaps, 0u);
        EXPECT_EQ(steps.timestampSteps, 0u) << "RTP timestamps do not count the samples sent";
        EXPECT_NEAR(rate, call->c.skew, kRateTolerance) << "the packets do not go at the card's pace";

        // Far end to speaker.
        const std::vector<std::int16_t> heard = call->playback->samples();
        const std::vector<std::int64_t> times = call->playback->blockTimesUs();
        const std::vector<WallTime> sendTimes = media.sendTimes();
        ASSERT_FALSE(sendTimes.empty());
        const std::vector<std::int64_t> sends = microseconds(sendTimes);
        const std::size_t first = firstToneBlock(heard, kToneHz, kHeard) + kToneBlocksPerSecond;
        const std::size_t toneEnd = endOfTone(heard, kToneHz, kHeard);
        const std::size_t end = toneEnd > kToneEndBlocks ? toneEnd - kToneEndBlocks : 0;
        std::size_t farEndWaits = 0;
        const std::vector<bool> judged = blocksToJudge(times, sends, first, end, farEndWaits);
        const ToneJudgement played = judgeRuns(heard, judged);
        // A fault beside a pause of the whole machine passes, a few at most (support/machine_pauses.h);
        // the speaker's own times place the blocks.
        const std::size_t anchor = std::min(first, times.empty() ? 0 : times.size() - 1);
        const std::size_t excused =
            times.empty() ? 0
                          : excusedFaults(played.faultBlocks, anchor,
                                          std::chrono::duration_cast<WallTime>(std::chrono::microseconds(times[anchor])),
                                          machine.pauses());
        const std::size_t unjudged = static_cast<std::size_t>(
            std::count(judged.begin() + static_cast<std::ptrdiff_t>(std::min(first, judged.size())), judged.end(), false));
        const double step = largestStep(heard, judged);
        const DelayRange delay =
            delayRange(heard, times, judged, sends.front(), played.levelAmplitude * 0.75, machine.pauses());
        std::printf("[ figures  ] %s card, speaker: %s; largest step %.0f (tone's own %.0f); delay %.1f..%.1f ms "
                    "over %zu windows (%zu more beside long pauses); longest wait between the far end's sends "
                    "%.1f ms (%zu over %.0f ms: %zu blocks unjudged), between packets reaching our engine "
                    "%.1f ms, between the speaker's blocks %.1f ms; %s, %zu faults beside them\n",
                    call->c.name, played.summary().c_str(), step, ownStep, delay.minMs, delay.maxMs, delay.windows,
                    delay.besidePauses,
                    longestWaitMs(sends), farEndWaits, kFarEndHeldUpUs / 1000.0, unjudged,
                    longestWaitMs(call->engine->packetTimesUs()), longestWaitMs(times), machine.summary().c_str(),
                    excused);
        EXPECT_LE(unjudged, wanted / kUnjudgedShare) << "the far end was held up too often to judge the speaker";
        EXPECT_GE(played.blocks + unjudged, wanted) << "the far end's tone did not last the call";
        const double receiveWaitMs = longestWaitMs(call->engine->packetTimesUs());
        EXPECT_EQ(played.faults(), excused) << played.firstFaults << "; packets reached our engine up to " << receiveWaitMs
                                       << " ms apart (the far end's sends up to " << longestWaitMs(sends) << " ms)";
        EXPECT_LE(step, ownStep * kJoinMargin + kWireCodeStep) << "a click";
        EXPECT_GE(delay.windows, wanted / (kSwellSamples / kBlockSamples) * 2 / 3)
            << "too little of the call to judge the delay (" << delay.besidePauses << " windows beside long pauses)";
        EXPECT_LE(delay.maxMs - delay.minMs, kDelaySpreadMs) << "the delay drifted";
        EXPECT_LE(delay.maxMs, kDelayMaxMs);
        EXPECT_EQ(call->peer->sipp().wait(10s), 0) << call->peer->sipp().output();
    }
    calls.clear();
    api::setServicesForNewCores(nullptr);
}

}  // namespace
}  // namespace halvero::test
