/*
 * Quantises line spectral frequencies and turns them into two filters per subframe. The
 * dequantised frequencies give the synthesis filters, which a decoder can rebuild from the
 * indices, while the unquantised ones give the weighting filters, which shape the encoder's
 * choices only. Quantisation therefore has to run before interpolation.
 */
#include "core/media/audio/ilbc/ilbc_lsf.h"

#include "core/media/audio/ilbc/ilbc_filters.h"
#include "core/media/audio/ilbc/ilbc_lpc_analysis.h"

namespace OrvaLib::ilbc {
namespace {

constexpr float kWeightingChirp = 0.4222f;

void interpolatedPoly(const float* older, const float* newer, float weight, float* a) {
    float mixed[kOrder];
    // Weight 1 gives the older set and 0 the newer. Mixing frequencies rather than coefficients
    // matters: a mix of two increasing sets is still increasing, which keeps the all-pole filter
    // stable.
    for (int k = 0; k < kOrder; ++k) mixed[k] = weight * older[k] + (1.0f - weight) * newer[k];
    lsfToPoly(mixed, a);
}

void fillSubframe(const float* lsfA, const float* lsfB, const float* deqA, const float* deqB, float weight,
                  SubframeFilters& out, int subframe) {
    interpolatedPoly(deqA, deqB, weight, out.synthesis[subframe]);
    float a[kOrder + 1];
    interpolatedPoly(lsfA, lsfB, weight, a);
    bandwidthExpand(a, kWeightingChirp, out.weighting[subframe]);
}

}  // namespace

void quantizeLsf(const float* lsf, int lsfSets, int* index, float* lsfDeq) {
    for (int set = 0; set < lsfSets; ++set) {
        const float* codebook = kLsfCodebook;
        int pos = 0;
        for (int split = 0; split < 3; ++split) {
            const int dim = kLsfSplitDims[split];
            const float* target = lsf + set * kOrder + pos;
            int best = 0;
            float bestDist = 0.0f;
            for (int i = 0; i < kLsfSplitSizes[split]; ++i) {
                float dist = 0.0f;
                for (int d = 0; d < dim; ++d) {
                    const float e = target[d] - codebook[i * dim + d];
                    dist += e * e;
                }
                // The first entry seeds the distance; on a tie the lower index stays.
                if (i == 0 || dist < bestDist) {
                    bestDist = dist;
                    best = i;
                }
            }
            index[set * 3 + split] = best;
            for (int d = 0; d < dim; ++d) lsfDeq[set * kOrder + pos + d] = codebook[best * dim + d];
            // The three split tables lie end to end, so the pointer moves past the one just
            // searched.
            codebook += kLsfSplitSizes[split] * dim;
            pos += dim;
        }
    }
    // The splits are searched independently, so frequencies may cross where two splits meet. Only
    // the values move here; the indices stay as chosen.
    stabilizeLsf(lsfDeq, lsfSets);
}

void stabilizeLsf(float* lsf, int lsfSets) {
    constexpr float kMinGap = 0.039f;  // 50 Hz
    constexpr float kHalfGap = 0.0195f;
    constexpr float kMin = 0.01f;
    constexpr float kMax = 3.14f;
    // Pushing one pair apart can narrow the gap to a neighbour already checked, hence a second
    // pass.
    for (int pass = 0; pass < 2; ++pass) {
        for (int set = 0; set < lsfSets; ++set) {
            float* f = lsf + set * kOrder;
            for (int k = 0; k < kOrder - 1; ++k) {
                if (f[k + 1] - f[k] < kMinGap) {
                    // A crossed pair of 1.00 and 0.98 becomes 1.00 and 1.0195. That is still under
                    // the minimum gap, so if nothing else moves them the next pass spreads them to
                    // 0.9805 and 1.039.
                    if (f[k + 1] < f[k]) {
                        f[k + 1] = f[k] + kHalfGap;
                        f[k] = f[k + 1] - kHalfGap;
                    } else {
                        f[k] -= kHalfGap;
                        f[k + 1] += kHalfGap;
                    }
                }
                if (f[k] < kMin) f[k] = kMin;
                if (f[k] > kMax) f[k] = kMax;
            }
        }
    }
}

void interpolateFilters(const float* lsf, const float* lsfDeq, const float* oldLsf, const float* oldLsfDeq,
                        int subframes, SubframeFilters& out) {
    // The subframe count selects the mode: the second set at lsf + kOrder is read only in this
    // branch.
    if (subframes == kMaxSubframes) {
        // 30 ms: the first subframe lies between the previous frame and the first set,
        // the rest between the frame's two sets.
        fillSubframe(oldLsf, lsf, oldLsfDeq, lsfDeq, kLsfWeights30ms[0], out, 0);
        for (int i = 1; i < subframes; ++i)
            fillSubframe(lsf, lsf + kOrder, lsfDeq, lsfDeq + kOrder, kLsfWeights30ms[i], out, i);
    } else {
        for (int i = 0; i < subframes; ++i) fillSubframe(oldLsf, lsf, oldLsfDeq, lsfDeq, kLsfWeights20ms[i], out, i);
    }
}

}  // namespace OrvaLib::ilbc
