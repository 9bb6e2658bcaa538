/*
 * Picks the strongest block of the residual, decides which end of it to code sample by sample, and
 * quantises that part to one of eight levels per sample. Before quantisation the samples pass
 * through an all-pass filter and are scaled by their peak. The encoder ends by decoding its own
 * indices, so later stages can build on the samples a decoder would get from them, not on the
 * input residual.
 */
#include "core/media/audio/ilbc/ilbc_start_state.h"

#include <algorithm>
#include <cmath>

#include "core/media/audio/ilbc/ilbc_filters.h"

namespace OrvaLib::ilbc {
namespace {

constexpr int kTaper = 5;  // samples at each block edge that count for less
constexpr float kStateScaleToLevel = 4.5f;  // the block maximum maps to this quantiser level

// Circular convolution with the all-pass filter reversed(A)(z) / A(z) over count samples:
// the filter runs over 2 * count samples (input zero-padded) and the tail folds back.
void allPassCircular(const float* in, int count, const float* a, float* out) {
    // Reversed coefficients give the numerator the same magnitude as the denominator at every
    // frequency, so only the phase changes.
    float numerator[kOrder + 1];
    for (int k = 0; k <= kOrder; ++k) numerator[k] = a[kOrder - k];
    // The kOrder leading zeros in both buffers serve as the filters' empty history.
    float padded[kOrder + 2 * kMaxStateShort] = {};
    std::copy(in, in + count, padded + kOrder);
    float filtered[kOrder + 2 * kMaxStateShort] = {};
    firFilter(padded + kOrder, static_cast<size_t>(2 * count), numerator, filtered + kOrder);
    allPoleFilter(filtered + kOrder, static_cast<size_t>(2 * count), a);
    // With count 57, filtered sample 57 is added to output 0 and sample 113 to output 56.
    for (int k = 0; k < count; ++k) out[k] = filtered[kOrder + k] + filtered[kOrder + count + k];
}

int nearestLevel(float value) {
    int best = 0;
    float bestDist = std::fabs(value - kStateLevels[0]);
    for (int i = 1; i < 8; ++i) {
        const float d = std::fabs(value - kStateLevels[i]);
        if (d < bestDist) {
            bestDist = d;
            best = i;
        }
    }
    return best;
}

}  // namespace

int chooseStartBlock(const float* residual, int subframes) {
    // Blocks near the frame's middle are preferred: from there the codebook reaches both
    // ways with the shortest chains.
    static const float kPositionWeight[kMaxSubframes - 1] = {0.8f, 0.9f, 1.0f, 0.9f, 0.8f};
    // With four subframes the three candidate blocks take the weights 0.9, 1.0 and 0.9.
    const int firstWeight = subframes == kMaxSubframes ? 0 : 1;
    int best = 1;
    float bestEnergy = -1.0f;
    for (int block = 1; block < subframes; ++block) {
        const float* x = residual + (block - 1) * kSubframeSamples;
        float energy = 0.0f;
        for (int i = 0; i < kStateSamples; ++i) {
            float w = 1.0f;
            // The first five samples weigh 1/6 to 5/6 and the last five mirror them, but an edge
            // that is also the frame's edge keeps full weight.
            if (i < kTaper && block > 1) w = static_cast<float>(i + 1) / (kTaper + 1);
            if (i >= kStateSamples - kTaper && block < subframes - 1)
                w = static_cast<float>(kStateSamples - i) / (kTaper + 1);
            energy += w * x[i] * x[i];
        }
        energy *= kPositionWeight[firstWeight + block - 1];
        // The strict comparison keeps the earlier block on a tie, so a silent residual gives block
        // 1.
        if (energy > bestEnergy) {
            bestEnergy = energy;
            best = block;
        }
    }
    return best;
}

// Compares the energy of the first count samples with that of the last count. Where the two ranges
// overlap, the shared samples add to both sums, so the outer ends decide. Equal energies give 0.
int chooseStateFirst(const float* block, int count) {
    const int diff = kStateSamples - count;
    float first = 0.0f, last = 0.0f;
    for (int i = 0; i < count; ++i) {
        first += block[i] * block[i];
        last += block[diff + i] * block[diff + i];
    }
    return first > last ? 1 : 0;
}

void encodeStartState(const float* residual, int count, const StartStateFilters& filters, int& scaleIndex,
                      int* index, float* decoded) {
    float spread[kMaxStateShort];
    allPassCircular(residual, count, filters.synthesis, spread);

    float maxAbs = 0.0f;
    for (int k = 0; k < count; ++k) maxAbs = std::max(maxAbs, std::fabs(spread[k]));
    // The floor of 1 keeps the logarithm finite for a silent block.
    const float logMax = std::log10(std::max(maxAbs, 1.0f));
    scaleIndex = 0;
    for (int i = 1; i < 64; ++i)
        if (std::fabs(logMax - kStateScaleLog10[i]) < std::fabs(logMax - kStateScaleLog10[scaleIndex])) scaleIndex = i;
    // If the table entry is 2.0, the scale is 4.5 / 100 = 0.045 and a peak of 100 lands on 4.5.
    // The peak is matched to the nearest entry, so it may land slightly above or below.
    const float scale = kStateScaleToLevel / std::pow(10.0f, kStateScaleLog10[scaleIndex]);

    // Sample-by-sample quantisation in the perceptually weighted domain: each choice
    // minimises the weighted error given the earlier choices' filter ringing.
    float target[kOrder + kMaxStateShort] = {};
    float chosen[kOrder + kMaxStateShort] = {};
    for (int k = 0; k < count; ++k) target[kOrder + k] = spread[k] * scale;
    for (int k = 0; k < count; ++k) {
        const float* w = k < filters.switchAt ? filters.weightingBefore : filters.weightingAfter;
        // One sample at a time, because the filter can change at switchAt; the entries before k
        // are already filtered and act as its history.
        allPoleFilter(target + kOrder + k, 1, w);
        // The ringing is what the earlier choices contribute to this sample through the weighting
        // filter. Taking it off the target leaves the part the new level must supply, and adding
        // it back below gives the history for the next sample.
        float ringing = 0.0f;
        for (int j = 1; j <= kOrder; ++j) ringing -= w[j] * chosen[kOrder + k - j];
        index[k] = nearestLevel(target[kOrder + k] - ringing);
        chosen[kOrder + k] = kStateLevels[index[k]] + ringing;
    }
    decodeStartState(scaleIndex, index, count, filters.synthesis, decoded);
}

void decodeStartState(int scaleIndex, const int* index, int count, const float* synthesis, float* decoded) {
    const float amplitude = std::pow(10.0f, kStateScaleLog10[scaleIndex]) / kStateScaleToLevel;
    float reversed[kMaxStateShort] = {};
    // Filtering the samples in reverse time order and reversing the result applies the opposite
    // phase, which largely undoes the encoder's all-pass step.
    for (int k = 0; k < count; ++k) reversed[k] = amplitude * kStateLevels[index[count - 1 - k]];
    float out[kMaxStateShort];
    allPassCircular(reversed, count, synthesis, out);
    for (int k = 0; k < count; ++k) decoded[k] = out[count - 1 - k];
}

}  // namespace OrvaLib::ilbc
