// Line spectral frequency quantisation (memoryless split VQ) and the per-subframe
// filters interpolated from them, built exactly as the decoder builds its own.
#pragma once

#include "core/media/audio/ilbc/ilbc_tables.h"

namespace OrvaLib::ilbc {

// lsf and lsfDeq hold lsfSets x kOrder values [rad]; index receives 3 per set. lsfDeq is
// stabilised the way the decoder stabilises it.
void quantizeLsf(const float* lsf, int lsfSets, int* index, float* lsfDeq);

// Keeps neighbouring frequencies at least ~50 Hz apart and inside (0, pi), in place.
void stabilizeLsf(float* lsf, int lsfSets);

struct SubframeFilters {
    float synthesis[kMaxSubframes][kOrder + 1];  // from the dequantised LSFs
    float weighting[kMaxSubframes][kOrder + 1];  // perceptual weighting denominators
};

// Interpolates between the previous frame's last LSF set (old*) and this frame's sets.
void interpolateFilters(const float* lsf, const float* lsfDeq, const float* oldLsf, const float* oldLsfDeq,
                        int subframes, SubframeFilters& out);

}  // namespace OrvaLib::ilbc
