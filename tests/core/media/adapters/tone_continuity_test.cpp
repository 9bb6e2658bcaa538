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
// pause excuses the faults within reach of it, and none once they are too many to be a
// pause's doing.
TEST(ToneJudge, ExcusesOnlyAFewFaultsBesideAPause) {
    using std::chrono::milliseconds;
    const std::vector<MachinePause> pause{{milliseconds(10000), milliseconds(10030)}};
    const auto excused = [&](std::vector<std::size_t> blocks) { return excusedFaults(blocks, 10, WallTime{}, pause); };
    EXPECT_EQ(excused({510, 511}), 2u);                  // at the pause
    EXPECT_EQ(excused({510 - 24, 510 + 26}), 2u);       // within reach on either side
    EXPECT_EQ(excused({510 - 26, 510 + 28, 1500}), 0u);  // out of reach
    EXPECT_EQ(excused({505, 506, 507, 508, 509, 510, 511}), 0u);  // too many for a pause
    EXPECT_EQ(excusedFaults({510}, 10, WallTime{}, {}), 0u);
}

}  // namespace
}  // namespace halvero::test
