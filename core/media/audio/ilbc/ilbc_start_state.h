// The start state: the most energetic two-subframe block of the residual, of which 57
// (20 ms) or 58 (30 ms) samples are coded sample by sample with 3 bits after an
// all-pass filter that spreads the energy, and a 6-bit block scale.
#pragma once

#include "core/media/audio/ilbc/ilbc_tables.h"

namespace OrvaLib::ilbc {

// 1-based block (subframes block-1 and block) with the most weighted residual energy.
int chooseStartBlock(const float* residual, int subframes);

// 1 when the first `count` samples of the 80-sample start block hold more energy than
// the last `count`: the scalar-coded part then opens the block.
int chooseStateFirst(const float* block, int count);

struct StartStateFilters {
    const float* synthesis;        // of the block's first subframe (the decoder uses it too)
    const float* weightingBefore;  // perceptual weighting up to switchAt
    const float* weightingAfter;   // ... and from switchAt on
    int switchAt;                  // first sample in the block's second subframe
};

// Quantises count residual samples. decoded receives what the decoder will rebuild.
void encodeStartState(const float* residual, int count, const StartStateFilters& filters, int& scaleIndex,
                      int* index, float* decoded);

// The decoder's reconstruction of the start state.
void decodeStartState(int scaleIndex, const int* index, int count, const float* synthesis, float* decoded);

}  // namespace OrvaLib::ilbc
