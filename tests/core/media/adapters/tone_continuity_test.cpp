// The judge of the tone tests: what a listener hears as a fault in a steady tone it
// counts as one, of the right kind, and a whole tone through G.711 it counts as none.
#include <gtest/gtest.h>

#include <functional>

#include "support/machine_pauses.h"
#include "support/rtp_endpoint.h"
#include "support/tone_continuity.h"

namespace halvero::test {
namespace {

constexpr double kToneHz = 440;
constexpr std::size_t kBlocks = 200;
constexpr std::size_t kAt = 100 * kToneBlockSamples;  // where a fault goes in

using Edit = std::function<void(std::vector<std::int16_t>&)>;

struct Fault {
    const char* name;
    Edit edit;
    std::size_t silent, dropped, repeated, other;
};

std::vector<std::int16_t> tone(std::uint64_t from, std::size_t samples) {
    std::vector<std::int16_t> pcm;
    for (std::uint64_t n = from; n < from + samples; ++n) pcm.push_back(muLawDecode(muLawEncode(steadyTone(kToneHz, 8000, n))));
    return pcm;
}

void cut(std::vector<std::int16_t>& pcm, std::size_t samples) { pcm.erase(pcm.begin() + kAt, pcm.begin() + long(kAt + samples)); }
void insert(std::vector<std::int16_t>& pcm, std::vector<std::int16_t> sound) { pcm.insert(pcm.begin() + kAt, sound.begin(), sound.end()); }

class ToneJudge : public ::testing::TestWithParam<Fault> {};

TEST_P(ToneJudge, CountsTheFaultOnceAndOfItsKind) {
    const Fault& f = GetParam();
    // A start at an odd phase, as a path's delay gives.
    std::vector<std::int16_t> pcm = tone(37, (kBlocks + 4) * kToneBlockSamples);
    f.edit(pcm);
    const ToneJudgement judged = judgeTone(pcm, kToneHz, 1, kBlocks);
    EXPECT_EQ(judged.blocks, kBlocks - 1);
    EXPECT_EQ(judged.silent, f.silent) << judged.summary() << ": " << judged.firstFaults;
    EXPECT_EQ(judged.dropped, f.dropped) << judged.summary() << ": " << judged.firstFaults;
    EXPECT_EQ(judged.repeated, f.repeated) << judged.summary() << ": " << judged.firstFaults;
    EXPECT_EQ(judged.otherSteps, f.other) << judged.summary() << ": " << judged.firstFaults;
    EXPECT_EQ(judged.faultBlocks.size(), judged.faults());
    for (const std::size_t block : judged.faultBlocks) EXPECT_NEAR(double(block), double(kAt / kToneBlockSamples), 1);
    EXPECT_NEAR(judged.levelAmplitude, 8000, 200);
}

INSTANTIATE_TEST_SUITE_P(
    Tone, ToneJudge,
    ::testing::Values(
        Fault{"Whole", [](auto&) {}, 0, 0, 0, 0},
        Fault{"BlockDropped", [](auto& pcm) { cut(pcm, kToneBlockSamples); }, 0, 1, 0, 0},
        Fault{"BlockRepeated",
              [](auto& pcm) { insert(pcm, {pcm.begin() + kAt - kToneBlockSamples, pcm.begin() + kAt}); }, 0, 0, 1, 0},
        // Silence in place of a block keeps the tone's place after it; silence put in moves it on.
        Fault{"BlockSilenced", [](auto& pcm) { std::fill_n(pcm.begin() + kAt, kToneBlockSamples, 0); }, 1, 0, 0, 0},
        Fault{"SilencePutIn", [](auto& pcm) { insert(pcm, std::vector<std::int16_t>(kToneBlockSamples)); }, 1, 0, 1, 0},
        // 3.75 ms lost: not a whole block, still a click.
        Fault{"PartOfABlockLost", [](auto& pcm) { cut(pcm, 30); }, 0, 0, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A join inside a block that keeps the phase on either side still leaves sound that is
// not the tone.
TEST(ToneJudge, AJoinInsideABlockIsNotTheTone) {
    std::vector<std::int16_t> pcm = tone(0, kBlocks * kToneBlockSamples);
    std::fill_n(pcm.begin() + kAt + 60, 25, 0);
    const ToneJudgement judged = judgeTone(pcm, kToneHz, 0, kBlocks);
    EXPECT_EQ(judged.faults(), 1u) << judged.summary();
    EXPECT_EQ(judged.distorted, 1u) << judged.summary();
}

TEST(ToneJudge, FindsWhereTheToneStartsAndEnds) {
    std::vector<std::int16_t> pcm(30 * kToneBlockSamples);
    const std::vector<std::int16_t> sound = tone(0, 50 * kToneBlockSamples);
    pcm.insert(pcm.end(), sound.begin(), sound.end());
    pcm.resize(pcm.size() + 10 * kToneBlockSamples);
    EXPECT_EQ(firstToneBlock(pcm, kToneHz, 1000), 30u);
    EXPECT_EQ(endOfTone(pcm, kToneHz, 1000), 80u);
}

// Block b of a tone that started at time 0 in block 10 was heard at (b - 10) * 20 ms; a
// pause excuses the faults within reach of it, as many as its length covers and as many
// again (at least 6), and none once they are more than that.
TEST(ToneJudge, ExcusesOnlyWhatAPauseAccountsFor) {
    using std::chrono::milliseconds;
    const auto pauseAt = [](int fromMs, int ms) { return MachinePause{milliseconds(fromMs), milliseconds(fromMs + ms)}; };
    const auto run = [](std::size_t from, std::size_t count) {
        std::vector<std::size_t> blocks;
        for (std::size_t b = from; b < from + count; ++b) blocks.push_back(b);
        return blocks;
    };
    // A pause that two cores see, each for part of it, is one pause of 120 ms: its 6 blocks
    // and 6 more.
    const std::vector<MachinePause> seenOnEachCore{pauseAt(10000, 60), pauseAt(10040, 80)};
    const struct {
        const char* what;
        std::vector<std::size_t> faults;
        std::vector<MachinePause> pauses;
        std::size_t excused;
    } cases[] = {
        {"at the pause", {510, 511}, {pauseAt(10000, 30)}, 2},
        {"within reach on either side", {510 - 24, 510 + 26}, {pauseAt(10000, 30)}, 2},
        {"out of reach", {510 - 26, 510 + 28, 1500}, {pauseAt(10000, 30)}, 0},
        {"all a 30 ms pause accounts for", run(505, 8), {pauseAt(10000, 30)}, 8},
        {"too many for a 30 ms pause", run(505, 9), {pauseAt(10000, 30)}, 0},
        {"all a 120 ms pause accounts for", run(505, 12), seenOnEachCore, 12},
        {"too many for a 120 ms pause", run(505, 13), seenOnEachCore, 0},
        {"all a 200 ms pause accounts for, twice its length", run(500, 20), {pauseAt(10000, 200)}, 20},
        {"too many for a 200 ms pause", run(500, 21), {pauseAt(10000, 200)}, 0},
        {"two pauses, each within its own", [&] {
             std::vector<std::size_t> both = run(505, 8);
             for (const std::size_t b : run(1505, 8)) both.push_back(b);
             return both;
         }(),
         {pauseAt(10000, 30), pauseAt(30000, 30)}, 16},
        {"one pause's too many do not pass beside another's few", [&] {
             std::vector<std::size_t> both = run(505, 9);
             both.push_back(1510);
             return both;
         }(),
         {pauseAt(10000, 30), pauseAt(30000, 30)}, 1},
        {"no pause", {510}, {}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(excusedFaults(c.faults, 10, WallTime{}, c.pauses), c.excused) << c.what;
}

}  // namespace
}  // namespace halvero::test
