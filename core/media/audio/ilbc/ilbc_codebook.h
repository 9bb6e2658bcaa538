// The adaptive codebook: vectors cut from the residual decoded so far (the memory),
// plus interpolated short-lag vectors and a filtered copy of both, searched in three
// stages with gains quantised relative to the previous stage.
#pragma once

#include "core/media/audio/ilbc/ilbc_tables.h"

namespace OrvaLib::ilbc {

struct CodebookChoice {
    int index[kStages];      // internal form: 0 .. 2 * section size - 1
    int gainIndex[kStages];
};

// Vector `index` for a block of vecSamples samples (kSubframeSamples or the start block's
// rest) that follows mem[0 .. memSamples), built as the decoder builds it.
void codebookVector(const float* mem, int memSamples, int index, int vecSamples, float* out);

// block: 0 for the rest of the start block, 1.. for the subframes in coding order (it
// limits the searched lags). weighting: the block's perceptual weighting denominator.
void searchCodebook(const float* mem, int memSamples, const float* target, int vecSamples, const float* weighting,
                    int block, CodebookChoice& choice);

// The decoded block: the three gained vectors summed.
void constructCodebookBlock(const float* mem, int memSamples, const CodebookChoice& choice, int vecSamples, float* out);

// Wire form of the first coded subframe's later stages (7 bits cover the searched set).
int toWireIndex(int index);

}  // namespace OrvaLib::ilbc
