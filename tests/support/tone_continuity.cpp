/*
 * Judges whether a recorded tone came through unbroken. Each block is fitted with a sine of the
 * known frequency, which gives its level, its phase and what is left over; since phase is counted
 * from the start of the recording, an intact tone keeps the same phase from block to block.
 * judgeTone takes the median level as the norm and sorts departures into silent, distorted,
 * dropped, repeated and other steps. judgeToneSpan first finds where the tone starts and ends,
 * then judges the stretch between, less a margin at either end.
 */
#include "support/tone_continuity.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace halvero::test {
namespace {

constexpr double kRate = 8000;
constexpr double kStepToleranceDegrees = 20;
constexpr double kSilentFraction = 0.75;
constexpr double kDistortedFraction = 0.1;
constexpr std::size_t kFaultsListed = 8;

struct BlockFit {
    double amplitude = 0;
    double phaseDegrees = 0;
    double residualRms = 0;
};

// The tone a cos(w n) + b sin(w n) = A sin(w n + phase) closest to the block, n counted
// from pcm's start.
BlockFit fitBlock(const std::vector<std::int16_t>& pcm, double toneHz, std::size_t block) {
    const double w = 2 * std::numbers::pi * toneHz / kRate;
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
    const std::size_t first = block * kToneBlockSamples;
    for (std::size_t n = first; n < first + kToneBlockSamples; ++n) {
        const double c = std::cos(w * double(n)), s = std::sin(w * double(n)), x = pcm[n];
        cc += c * c;
        ss += s * s;
        cs += c * s;
        xc += x * c;
        xs += x * s;
    }
    // Determinant of the two least-squares equations for a and b. At 0 or 4000 Hz the sine terms
    // vanish and so does det, so toneHz must lie between them.
    const double det = cc * ss - cs * cs;
    const double a = (xc * ss - xs * cs) / det;
    const double b = (xs * cc - xc * cs) / det;
    double residual = 0;
    for (std::size_t n = first; n < first + kToneBlockSamples; ++n) {
        const double e = pcm[n] - a * std::cos(w * double(n)) - b * std::sin(w * double(n));
        residual += e * e;
    }
    // A sin(w n + p) is A sin p cos(w n) + A cos p sin(w n), so a is A sin p and b is A cos p;
    // hence atan2(a, b), with the cosine's share first.
    return {std::hypot(a, b), std::atan2(a, b) * 180 / std::numbers::pi, std::sqrt(residual / kToneBlockSamples)};
}

// from - to folded into (-180, 180].
double stepDegrees(double from, double to) {
    // Takes to less from: 170 to -170 gives -340, which folds to 20. fmod leaves a value within
    // 360 either side of zero, so one correction is enough.
    double step = std::fmod(to - from, 360.0);
    if (step > 180) step -= 360;
    if (step <= -180) step += 360;
    return step;
}

// A part block at the end is not counted, so fits over these blocks stay inside pcm.
std::size_t blocksIn(const std::vector<std::int16_t>& pcm) { return pcm.size() / kToneBlockSamples; }

}  // namespace

// The block is not checked against the length: it must be below pcm.size() / kToneBlockSamples.
double toneBlockAmplitude(const std::vector<std::int16_t>& pcm, double toneHz, std::size_t block) {
    return fitBlock(pcm, toneHz, block).amplitude;
}

std::int16_t steadyTone(double toneHz, double amplitude, std::uint64_t sample) {
    // The phase from the sample's place in one period of whole samples' worth, so a long
    // count loses no precision.
    const double cycles = std::fmod(toneHz * double(sample) / kRate, 1.0);
    return static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * cycles)));
}

std::size_t firstToneBlock(const std::vector<std::int16_t>& pcm, double toneHz, double minAmplitude) {
    for (std::size_t block = 0; block < blocksIn(pcm); ++block)
        if (fitBlock(pcm, toneHz, block).amplitude >= minAmplitude) return block;
    // No tone found gives the block count, one past the last block.
    return blocksIn(pcm);
}

std::size_t endOfTone(const std::vector<std::int16_t>& pcm, double toneHz, double minAmplitude) {
    // Counts down on the end index, one above the block tested, so the unsigned value stops at 0
    // without wrapping. The result is one past the last block with the tone.
    for (std::size_t block = blocksIn(pcm); block > 0; --block)
        if (fitBlock(pcm, toneHz, block - 1).amplitude >= minAmplitude) return block;
    return 0;
}

ToneJudgement judgeTone(const std::vector<std::int16_t>& pcm, double toneHz, std::size_t firstBlock,
                        std::size_t endBlock) {
    ToneJudgement judged;
    endBlock = std::min(endBlock, blocksIn(pcm));
    // An empty range returns a default judgement; the median below needs at least one block.
    if (firstBlock >= endBlock) return judged;
    std::vector<BlockFit> fits;
    for (std::size_t block = firstBlock; block < endBlock; ++block) fits.push_back(fitBlock(pcm, toneHz, block));
    std::vector<double> levels;
    for (const BlockFit& fit : fits) levels.push_back(fit.amplitude);
    // The median, so a few silent blocks don't pull the norm down: levels 0, 6000, 6000, 6000 give
    // 6000, and blocks under 4500 then count as silent.
    std::nth_element(levels.begin(), levels.begin() + long(levels.size() / 2), levels.end());
    judged.levelAmplitude = levels[levels.size() / 2];
    // The tone's advance over one block: a block missing moves the phase on by it.
    const double blockAdvance = stepDegrees(0, 360.0 * toneHz * kToneBlockSamples / kRate);
    const auto note = [&](std::size_t index, const char* what, double value) {
        // Every fault is kept by its block number in pcm, while the text stops growing once
        // faults() passes kFaultsListed. A block both distorted and out of phase is noted twice.
        judged.faultBlocks.push_back(firstBlock + index);
        if (judged.faults() > kFaultsListed) return;
        char text[96];
        std::snprintf(text, sizeof text, "%sblock %zu %s (%.0f)", judged.firstFaults.empty() ? "" : ", ",
                      firstBlock + index, what, value);
        judged.firstFaults += text;
    };
    const BlockFit* lastHeard = nullptr;
    for (std::size_t i = 0; i < fits.size(); ++i) {
        const BlockFit& fit = fits[i];
        ++judged.blocks;
        if (fit.amplitude < kSilentFraction * judged.levelAmplitude) {
            ++judged.silent;
            note(i, "level", fit.amplitude);
            // Leaves lastHeard as it was, so the next heard block is compared across the gap: a
            // tone that comes back in phase counts as silence only, one that comes back shifted as
            // a step too.
            continue;
        }
        if (fit.residualRms > kDistortedFraction * fit.amplitude) {
            ++judged.distorted;
            note(i, "not the tone, rms", fit.residualRms);
        }
        if (lastHeard) {
            const double step = stepDegrees(lastHeard->phaseDegrees, fit.phaseDegrees);
            judged.largestStepDegrees = std::max(judged.largestStepDegrees, std::abs(step));
            if (std::abs(step) > kStepToleranceDegrees) {
                // Lost sound brings later phase forward, a step of +blockAdvance; sound played
                // twice gives -blockAdvance. If blocks were 160 samples, 440 Hz would advance 8.8
                // cycles, 288 degrees, folded to -72: a step near -72 is a drop, near +72 a
                // repeat. The tone must be chosen so that the advance is well away from 0, where a
                // drop stays within tolerance, and from 180, where a repeat reads as a drop.
                if (std::abs(step - blockAdvance) <= kStepToleranceDegrees) {
                    ++judged.dropped;
                    note(i, "dropped, step", step);
                } else if (std::abs(step + blockAdvance) <= kStepToleranceDegrees) {
                    ++judged.repeated;
                    note(i, "repeated, step", step);
                } else {
                    ++judged.otherSteps;
                    note(i, "phase step", step);
                }
            }
        }
        // Moves on even after a fault, so one lasting shift counts once and not in every later
        // block. The pointer holds because fits no longer grows.
        lastHeard = &fit;
    }
    return judged;
}

ToneJudgement judgeToneSpan(const std::vector<std::int16_t>& pcm, double toneHz, double minAmplitude) {
    // With no tone, first is the block count and end is 0, so the judgement comes back empty.
    const std::size_t first = firstToneBlock(pcm, toneHz, minAmplitude);
    const std::size_t end = endOfTone(pcm, toneHz, minAmplitude);
    // When the far end stops, a receiver fades its last sound out over a few blocks rather
    // than cutting it: that is the end of the call's sound, not a hole in it.
    ToneJudgement judged =
        judgeTone(pcm, toneHz, first + kToneBlocksPerSecond, end > kToneEndBlocks ? end - kToneEndBlocks : 0);
    // Set here because judgeTone only knows the later block it was told to begin at.
    judged.toneStartBlock = first;
    return judged;
}

std::string ToneJudgement::summary() const {
    char text[256];
    std::snprintf(text, sizeof text,
                  "%zu blocks: %zu silent, %zu dropped, %zu repeated, %zu other phase steps, %zu distorted; "
                  "largest phase step %.1f degrees; tone amplitude %.0f",
                  blocks, silent, dropped, repeated, otherSteps, distorted, largestStepDegrees, levelAmplitude);
    return text;
}

}  // namespace halvero::test
