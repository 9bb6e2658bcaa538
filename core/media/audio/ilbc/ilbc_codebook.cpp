#include "core/media/audio/ilbc/ilbc_codebook.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/media/audio/ilbc/ilbc_filters.h"

namespace OrvaLib::ilbc {
namespace {

constexpr int kInterpolatedMinLag = kSubframeSamples / 2;  // 20: shortest lag, repeated
constexpr int kMaxCandidates = 256;

struct Sections {
    int lagCount;  // plain lag vectors per section
    int size;      // lag vectors plus interpolated ones
};

Sections sections(int memSamples, int vecSamples) {
    const int lagCount = memSamples - vecSamples + 1;
    return {lagCount, lagCount + (vecSamples == kSubframeSamples ? kSubframeSamples / 2 : 0)};
}

// The memory through the codebook filter (zero outside the memory), for the second half
// of the codebook.
void filterMemory(const float* mem, int memSamples, float* out) {
    for (int m = 0; m < memSamples; ++m) {
        float acc = 0.0f;
        for (int j = 0; j < 8; ++j) {
            const int src = m + 4 - j;
            if (src >= 0 && src < memSamples) acc += kCodebookFilter[j] * mem[src];
        }
        out[m] = acc;
    }
}

// Vector `local` of one section drawn from src (the memory or its filtered copy).
void sectionVector(const float* src, int memSamples, int local, int vecSamples, const Sections& s, float* out) {
    if (local < s.lagCount) {
        const float* from = src + memSamples - (local + vecSamples);
        std::copy(from, from + vecSamples, out);
        return;
    }
    // Lags shorter than the block: the last `lag` samples, repeated, with a 4-sample
    // cross-fade into the repetition.
    const int lag = local - s.lagCount + kInterpolatedMinLag;
    const float* end = src + memSamples;
    std::copy(end - lag, end, out);
    for (int i = 0; i < 4; ++i) {
        const float alpha = 0.2f * static_cast<float>(i + 1);
        const int j = lag - 4 + i;
        out[j] = alpha * end[j - 2 * lag] + (1.0f - alpha) * end[j - lag];
    }
    std::copy(end - lag, end - lag + (vecSamples - lag), out + lag);
}

// Nearest of the ascending levels, each times scale (> 0).
int nearestScaled(float value, float scale, const float* levels, int count) {
    const float* upper = std::lower_bound(levels, levels + count, value / scale);
    if (upper == levels) return 0;
    if (upper == levels + count) return count - 1;
    const int hi = static_cast<int>(upper - levels);
    return value - scale * levels[hi - 1] <= scale * levels[hi] - value ? hi - 1 : hi;
}

struct StageGains {
    const float* levels;
    int count;
};

StageGains stageGains(int stage) {
    if (stage == 0) return {kGainLevelsStage1, 32};
    if (stage == 1) return {kGainLevelsStage2, 16};
    return {kGainLevelsStage3, 8};
}

// Gain scale of a stage: the previous stage's decoded gain, at least 0.1.
float stageScale(int stage, float previousGain) {
    return stage == 0 ? 1.0f : std::max(std::fabs(previousGain), 0.1f);
}

}  // namespace

void codebookVector(const float* mem, int memSamples, int index, int vecSamples, float* out) {
    const Sections s = sections(memSamples, vecSamples);
    if (index < s.size) {
        sectionVector(mem, memSamples, index, vecSamples, s, out);
        return;
    }
    float filtered[kCodebookMemory];
    filterMemory(mem, memSamples, filtered);
    sectionVector(filtered, memSamples, index - s.size, vecSamples, s, out);
}

void searchCodebook(const float* mem, int memSamples, const float* target, int vecSamples, const float* weighting,
                    int block, CodebookChoice& choice) {
    const Sections s = sections(memSamples, vecSamples);

    // Memory and target through the weighting filter in one run, so the target
    // carries on from the memory as the decoded signal will.
    float weighted[kOrder + kCodebookMemory + kSubframeSamples] = {};
    float* wMem = weighted + kOrder;
    std::copy(mem, mem + memSamples, wMem);
    std::copy(target, target + vecSamples, wMem + memSamples);
    allPoleFilter(wMem, static_cast<size_t>(memSamples + vecSamples), weighting);
    float residue[kSubframeSamples];
    std::copy(wMem + memSamples, wMem + memSamples + vecSamples, residue);
    float wFiltered[kCodebookMemory];
    filterMemory(wMem, memSamples, wFiltered);

    // The candidates do not change between stages: vectors and energies once.
    struct Candidate {
        const float* vec;
        float energy;
        int local;
    };
    Candidate candidates[kMaxCandidates];
    float shortLag[2][kSubframeSamples / 2][kSubframeSamples];
    for (int section = 0; section < 2; ++section) {
        const float* src = section == 0 ? wMem : wFiltered;
        for (int local = 0; local < s.size; ++local) {
            Candidate& c = candidates[section * s.size + local];
            if (local < s.lagCount) {
                c.vec = src + memSamples - (local + vecSamples);
            } else {
                float* built = shortLag[section][local - s.lagCount];
                sectionVector(src, memSamples, local, vecSamples, s, built);
                c.vec = built;
            }
            c.energy = dotProduct(c.vec, c.vec, vecSamples);
            c.local = local;
        }
    }

    float decodedGain = 0.0f;
    for (int stage = 0; stage < kStages; ++stage) {
        const int range = std::min(kSearchRange[block][stage], s.lagCount);
        const StageGains g = stageGains(stage);
        const float scale = stageScale(stage, decodedGain);
        float bestGain = 0.0f;
        float bestReduction = -std::numeric_limits<float>::max();
        int bestIndex = 0, bestGainIndex = 0;
        for (int index = 0; index < 2 * s.size; ++index) {
            const Candidate& c = candidates[index];
            if (c.local >= range && c.local < s.lagCount) continue;
            const float cross = dotProduct(residue, c.vec, vecSamples);
            // No gain removes more than cross^2 / energy: skip what cannot win.
            const float bound = c.energy > 0.0f ? cross * cross / c.energy : 0.0f;
            if (bound <= bestReduction) continue;
            // Chosen by the error left after the gain as the decoder will see it.
            const float ideal = c.energy > 0.0f ? cross / c.energy : 0.0f;
            const int gi = nearestScaled(ideal, scale, g.levels, g.count);
            const float gain = scale * g.levels[gi];
            const float reduction = 2.0f * gain * cross - gain * gain * c.energy;
            if (reduction > bestReduction) {
                bestReduction = reduction;
                bestIndex = index;
                bestGainIndex = gi;
                bestGain = gain;
            }
        }
        choice.index[stage] = bestIndex;
        choice.gainIndex[stage] = bestGainIndex;
        const float* vec = candidates[bestIndex].vec;
        for (int i = 0; i < vecSamples; ++i) residue[i] -= bestGain * vec[i];
        decodedGain = bestGain;
    }
}

void constructCodebookBlock(const float* mem, int memSamples, const CodebookChoice& choice, int vecSamples, float* out) {
    std::fill(out, out + vecSamples, 0.0f);
    float gain = 0.0f;
    float vec[kSubframeSamples];
    for (int stage = 0; stage < kStages; ++stage) {
        const StageGains g = stageGains(stage);
        gain = stageScale(stage, gain) * g.levels[choice.gainIndex[stage]];
        codebookVector(mem, memSamples, choice.index[stage], vecSamples, vec);
        for (int i = 0; i < vecSamples; ++i) out[i] += gain * vec[i];
    }
}

int toWireIndex(int index) {
    if (index >= 108 && index < 172) return index - 64;
    if (index >= 236) return index - 128;
    return index;
}

}  // namespace OrvaLib::ilbc
