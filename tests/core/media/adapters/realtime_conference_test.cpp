// Two calls joined in a conference by our core: a tone burst sent into call A every
// 600 ms comes out in our RTP on call B after a delay that stays within a packet's step
// (and a few milliseconds) of its median for the whole call and from one call to the
// next, and our RTP on both calls
// keeps the pace of sound (50 packets a second, no stall). The far ends are sipp callees
// in a network namespace whose RTP the test sends and receives itself there (the burst's
// send time is known exactly); the sound devices must not matter, so the core runs
// without a sound server and on a private PulseAudio daemon.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "support/machine_pauses.h"
#include "support/no_sound_server.h"
#include "support/pulse_test_server.h"
#include "support/temp_dir.h"
#include "support/tone_wav.h"
#include "tests/core/media/adapters/host_core.h"
#include "tests/core/media/adapters/sipp_media_callee.h"

namespace halvero::test {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::duration<double, std::milli>;

constexpr int kRate = 8000;
constexpr std::uint64_t kBurstPeriod = 4800;  // samples: 600 ms
constexpr std::uint64_t kBurstLength = 640;   // samples: 80 ms
constexpr double kBurstAmplitude = 8000;
// Bursts take these pitches in turn, so a burst is told from its neighbours even when
// the path holds up to 3 s of sound.
constexpr std::array<double, 5> kPitchesHz = {500, 800, 1100, 1400, 1700};
constexpr double kLoud = 1500;  // a sample above this is the burst, not silence
constexpr std::size_t kQuietBefore = 1600;  // samples of quiet before an onset: 200 ms
// A conference change may disturb the path; it must be back at its delay within 1 s.
constexpr auto kSettle = 1s;
constexpr auto kJudged = 10s;
// When the far end's packets arrive just as the speaker asks for a block, the jitter buffer
// moves between playing each packet at once and a packet later (one arriving a moment
// after the read is bridged; a whole window of early ones is shrunk back): a step of one
// packet, and the few milliseconds a join leaves beside it (seen in CI: the burst at such a
// step 5 ms above the delay after it, 25.03 ms from the median before it). A stall or a
// growing delay moves it further.
constexpr double kDelayToleranceMs = 30;
// A loaded machine may park the whole process for a few tens of milliseconds (a real-time
// thread woken that late has been seen); the path then has kSettle to get back to its
// delay, so a burst that meets such a pause on its way is not judged. A pause of the
// machine is a gap of more than two packets' time in the far ends' own sending, which runs
// ahead of ordinary threads: a gap in our RTP alone is as likely a stall of ours, the very
// fault judged here. A shorter pause of the whole machine, seen by a watcher that nothing
// of ours can hold up (support/machine_pauses.h), excuses a burst the same way when it is
// about a packet long (kMachinePause) or longer: with the packet's step the tolerance
// allows beside it, such a pause moves a burst past the tolerance; the many shorter ones
// of a loaded machine do not. The excuse
// is bounded, so a machine that pauses all the time (or a far end that does) cannot leave
// the delay unjudged.
constexpr double kPauseMs = 40;
constexpr auto kMachinePause = std::chrono::milliseconds(20);
constexpr double kMostExcusedFraction = 0.25;  // of the bursts that left in the judged time
// Two calls are judged. A call in which the machine paused beside more than that fraction
// of the bursts tells little of the path: it is made again, up to kCallsMadeAgain times
// (seen in CI: three pauses of 23-31 ms in one call's 10 s beside 6 of its 14 bursts). The
// last call is judged whatever happened in it.
constexpr int kJudgedCalls = 2;
constexpr int kCallsMadeAgain = 2;
// A stall of the mixer held both calls' RTP for half a second or more; the longest gap is
// printed, and a machine that parks the whole process for a tenth of a second now and
// then must not fail the test, so the bound sits between the two.
constexpr double kLongestGapMs = 250;

std::int16_t burstSignal(std::uint64_t sample) {
    const std::uint64_t burst = sample / kBurstPeriod;
    const std::uint64_t at = sample % kBurstPeriod;
    if (at >= kBurstLength) return 0;
    const double hz = kPitchesHz[burst % kPitchesHz.size()];
    return static_cast<std::int16_t>(std::lround(kBurstAmplitude * std::sin(2 * std::numbers::pi * hz * double(at) / kRate)));
}

struct Onset {
    WallTime at;
    std::size_t pitch;
};

// Where bursts start in what we sent on a call, and which pitch each has.
std::vector<Onset> onsets(const std::vector<ReceivedRtp>& packets) {
    std::vector<Onset> found;
    std::vector<std::int16_t> samples;
    std::vector<WallTime> times;
    for (const ReceivedRtp& packet : packets) {
        for (std::size_t i = 0; i < packet.pcm.size(); ++i) {
            samples.push_back(packet.pcm[i]);
            times.push_back(packet.arrival + std::chrono::nanoseconds(std::int64_t(i) * 1000000000 / kRate));
        }
    }
    std::size_t quiet = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) < kLoud) {
            ++quiet;
            continue;
        }
        if (quiet >= kQuietBefore && i + 480 <= samples.size()) {
            const std::vector<std::int16_t> burst(samples.begin() + long(i), samples.begin() + long(i + 480));
            std::size_t pitch = 0;
            for (std::size_t p = 1; p < kPitchesHz.size(); ++p)
                if (toneAmplitude(burst, kPitchesHz[p]) > toneAmplitude(burst, kPitchesHz[pitch])) pitch = p;
            found.push_back({times[i], pitch});
        }
        quiet = 0;
    }
    return found;
}

struct Gap {
    double ms = 0;
    WallTime after{};  // the arrival of the packet before it
};

Gap longestGap(const std::vector<ReceivedRtp>& packets, WallTime until) {
    Gap longest;
    for (std::size_t i = 1; i < packets.size() && packets[i].arrival <= until; ++i) {
        const double ms = Ms(packets[i].arrival - packets[i - 1].arrival).count();
        if (ms > longest.ms) longest = {ms, packets[i - 1].arrival};
    }
    return longest;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + long(values.size() / 2), values.end());
    return values[values.size() / 2];
}

// Our packets a second over the judged time: the delay is only meaningful on a path that
// runs at the pace of sound (a flood empties every queue at once).
double packetsPerSecond(const std::vector<ReceivedRtp>& packets, WallTime from) {
    std::size_t count = 0;
    for (const ReceivedRtp& packet : packets) count += packet.arrival >= from && packet.arrival < from + kJudged;
    return static_cast<double>(count) / std::chrono::duration<double>(kJudged).count();
}

struct Pause {
    WallTime from, to;  // the arrivals around the gap
};

void addPauses(const std::vector<WallTime>& times, std::vector<Pause>& found) {
    for (std::size_t i = 1; i < times.size(); ++i)
        if (Ms(times[i] - times[i - 1]).count() > kPauseMs) found.push_back({times[i - 1], times[i]});
}

struct ConferenceRun {
    std::vector<double> delaysMs;  // one per burst judged
    std::size_t missing = 0;       // bursts judged that never came out
    std::size_t afterPause = 0;    // bursts not judged: they met a pause of the machine
    std::string pausesSeen;        // by the watcher
    Gap gapA;
    Gap gapB;
    double rateA = 0;  // our packets a second on each call
    double rateB = 0;
    WallTime firstA{};  // our first packet on call A
    WallTime joined{};  // when the conference began
    std::size_t receivedB = 0;  // our packets on call B, and how many of them the receiver kept
    std::size_t keptB = 0;
};

void runConference(const PeerNamespace& ns, const TempDir& folder, ConferenceRun& run) {
    const MachinePauseWatch machine(kMachinePause);
    HostCore us(ns.localAddress(), 2);
    ASSERT_TRUE(us.get());
    SippMediaCallee a(ns, folder.path(), "media_uas_elsewhere.xml", false);
    SippMediaCallee b(ns, folder.path(), "media_uas_elsewhere.xml", true);
    ASSERT_TRUE(a.ok() && b.ok());
    const int toA = us.callUntilAnswered(a.uri());
    ASSERT_GT(toA, 0) << a.sipp().output();
    const int toB = us.callUntilAnswered(b.uri());
    ASSERT_GT(toB, 0) << b.sipp().output();
    // Each far end talks back once our first packet tells it where we are.
    a.media().startSending(burstSignal);
    b.media().startSending([](std::uint64_t) { return std::int16_t{0}; });
    ASSERT_TRUE(Halvero_startConference(us.get(), toA, toB, 0, 0, 0, 0, 0, 0));
    const WallTime joined = wallNow();
    const bool lasted = b.media().waitUntil([&] { return b.media().lastArrival() - joined >= kSettle + kJudged; },
                                            kSettle + kJudged + 20s);
    const WallTime ended = wallNow();
    Halvero_terminateCall(us.get(), toA);
    Halvero_terminateCall(us.get(), toB);
    a.media().stop();
    b.media().stop();
    ASSERT_TRUE(lasted) << "our RTP on call B did not last; packets: " << b.media().count();

    const std::vector<WallTime> sent = a.media().sendTimes();
    const std::vector<Onset> heard = onsets(b.media().packets());
    std::vector<Pause> paused;
    addPauses(a.media().sendTimes(), paused);
    addPauses(b.media().sendTimes(), paused);
    for (const MachinePause& pause : machine.pauses()) paused.push_back({pause.from, pause.to});
    const auto metPause = [&](WallTime left) {
        return std::any_of(paused.begin(), paused.end(), [&](const Pause& pause) {
            return left + 500ms >= pause.from && left <= pause.to + kSettle;
        });
    };
    // A burst is judged when it left after the path settled and early enough that its
    // way through the conference (well under 1.5 s) ended before we hung up.
    for (std::size_t packet = 0; packet < sent.size(); packet += kBurstPeriod / 160) {
        const WallTime left = sent[packet];
        if (left < joined + kSettle || left > ended - 1500ms) continue;
        if (metPause(left)) {
            ++run.afterPause;
            continue;
        }
        const std::size_t pitch = packet / (kBurstPeriod / 160) % kPitchesHz.size();
        const auto out = std::find_if(heard.begin(), heard.end(), [&](const Onset& o) {
            return o.pitch == pitch && o.at >= left && o.at - left < 3000ms;
        });
        if (out == heard.end()) ++run.missing;
        else run.delaysMs.push_back(Ms(out->at - left).count());
    }
    run.gapA = longestGap(a.media().packets(), ended);
    run.gapB = longestGap(b.media().packets(), ended);
    run.rateA = packetsPerSecond(a.media().packets(), joined + kSettle);
    run.rateB = packetsPerSecond(b.media().packets(), joined + kSettle);
    run.firstA = a.media().firstArrival();
    run.joined = joined;
    run.receivedB = b.media().count();
    run.pausesSeen = machine.summary();
    run.keptB = b.media().packets().size();
    EXPECT_EQ(a.sipp().wait(10s), 0) << a.sipp().output();
    EXPECT_EQ(b.sipp().wait(10s), 0) << b.sipp().output();
}

void report(const char* name, int index, const ConferenceRun& run) {
    const auto [low, high] = std::minmax_element(run.delaysMs.begin(), run.delaysMs.end());
    std::printf("[ figures  ] %s run %d: delay A->B median %.1f ms (min %.1f, max %.1f) over %zu bursts, %zu missing, "
                "%zu after a pause (%s); "
                "longest gap in our RTP: A %.1f ms from %.0f ms, B %.1f ms from %.0f ms (times after our first packet on "
                "A; the conference began at %.0f ms); %zu packets on B, %zu of them kept; %.1f and %.1f packets/s on "
                "A and B\n",
                name, index, median(run.delaysMs), run.delaysMs.empty() ? 0 : *low, run.delaysMs.empty() ? 0 : *high,
                run.delaysMs.size(), run.missing, run.afterPause, run.pausesSeen.c_str(), run.gapA.ms, Ms(run.gapA.after - run.firstA).count(), run.gapB.ms,
                Ms(run.gapB.after - run.firstA).count(), Ms(run.joined - run.firstA).count(), run.receivedB, run.keptB, run.rateA,
                run.rateB);
    std::printf("[ figures  ] %s run %d: each burst's delay, ms:", name, index);
    for (const double delay : run.delaysMs) std::printf(" %.1f", delay);
    std::printf("\n");
}

enum class Sound { none, pulseAudio };
struct Setup { const char* name; Sound sound; };

class ConferenceTiming : public ::testing::TestWithParam<Setup> {};

TEST_P(ConferenceTiming, BurstDelayStaysAtItsMedianAndNoGaps) {
    if (!programExists("sipp")) GTEST_SKIP() << "sipp is not installed";
    std::unique_ptr<NoSoundServer> noSound;
    PulseTestServer pulse;
    if (GetParam().sound == Sound::none) noSound = std::make_unique<NoSoundServer>();
    else if (!pulse.start()) GTEST_SKIP() << "no private PulseAudio daemon: " << pulse.error();
    PeerNamespace ns("conf");
    if (!ns.available()) GTEST_SKIP() << ns.problem();
    TempDir folder;
    std::vector<double> all;
    int judgedCalls = 0;
    int madeAgain = 0;
    for (int index = 1; judgedCalls < kJudgedCalls; ++index) {
        SCOPED_TRACE(testing::Message() << "call " << index);
        ConferenceRun run;
        runConference(ns, folder, run);
        if (HasFatalFailure()) return;
        report(GetParam().name, index, run);
        const double left = double(run.delaysMs.size() + run.missing + run.afterPause);
        const bool pausedTooOften = double(run.afterPause) > kMostExcusedFraction * left;
        if (pausedTooOften && madeAgain < kCallsMadeAgain) {
            ++madeAgain;
            std::printf("[ figures  ] %s call %d: made again, too many bursts beside a pause of the machine\n",
                        GetParam().name, index);
            continue;
        }
        ++judgedCalls;
        ASSERT_GE(run.delaysMs.size() + run.missing, 6u) << "too few bursts judged: the machine paused too often";
        EXPECT_FALSE(pausedTooOften) << "bursts excused by pauses of the far ends";
        EXPECT_EQ(run.missing, 0u) << "bursts that never came out on call B";
        const double middle = median(run.delaysMs);
        for (const double delay : run.delaysMs) EXPECT_NEAR(delay, middle, kDelayToleranceMs);
        EXPECT_NEAR(run.rateA, 50, 2) << "packets a second on call A";
        EXPECT_NEAR(run.rateB, 50, 2) << "packets a second on call B";
        EXPECT_LE(run.gapA.ms, kLongestGapMs) << "our RTP on call A";
        EXPECT_LE(run.gapB.ms, kLongestGapMs) << "our RTP on call B";
        all.insert(all.end(), run.delaysMs.begin(), run.delaysMs.end());
    }
    // From one call to the next too: not a delay that depends on how a call started.
    ASSERT_FALSE(all.empty());
    const double middle = median(all);
    const auto [low, high] = std::minmax_element(all.begin(), all.end());
    EXPECT_LE(*high - middle, kDelayToleranceMs) << "over both calls: median " << middle;
    EXPECT_LE(middle - *low, kDelayToleranceMs) << "over both calls: median " << middle;
}

INSTANTIATE_TEST_SUITE_P(RealTime, ConferenceTiming,
                         ::testing::Values(Setup{"NoSoundServer", Sound::none}, Setup{"PulseAudio", Sound::pulseAudio}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvero::test
