// Constant data of the iLBC bitstream (RFC 3951): everything the decoder at the far end
// also holds, so these values must not be tuned. Encoder-only choices live beside the
// stage that uses them.
#pragma once

#include <array>
#include <cstddef>

namespace OrvaLib::ilbc {

constexpr int kOrder = 10;                 // LPC filter order
constexpr int kSubframeSamples = 40;
constexpr int kStateSamples = 80;          // start block: two subframes
constexpr int kMaxFrameSamples = 240;
constexpr int kMaxSubframes = 6;
constexpr int kMaxCodedSubframes = 4;      // subframes outside the start block
constexpr int kStages = 3;                 // adaptive codebook stages
constexpr int kCodebookMemory = 147;       // samples of decoded residual a subframe draws on
constexpr int kStartMemory = 85;           // the same for the rest of the start block
constexpr int kMaxStateShort = 58;
constexpr float kMaxCodebookGain = 1.3f;

// Split vector quantiser of the line spectral frequencies [rad]: three splits.
constexpr std::array<int, 3> kLsfSplitDims = {3, 3, 4};
constexpr std::array<int, 3> kLsfSplitSizes = {64, 128, 128};
extern const float kLsfCodebook[64 * 3 + 128 * 3 + 128 * 4];
extern const float kLsfMean[kOrder];

// Start state: log10 of the block maximum, and the 3-bit sample quantiser.
extern const float kStateScaleLog10[64];
extern const float kStateLevels[8];

// Codebook gains: stage 1 (5 bits, absolute), stage 2 (4 bits) and stage 3 (3 bits),
// the latter two relative to the previous stage's gain.
extern const float kGainLevelsStage1[32];
extern const float kGainLevelsStage2[16];
extern const float kGainLevelsStage3[8];

// Filter that makes the second half of each codebook.
extern const float kCodebookFilter[8];

// LSF interpolation weights per subframe (weight of the older set).
extern const float kLsfWeights20ms[4];
extern const float kLsfWeights30ms[6];

// Searched part of the lag section per coded block (row) and stage (column): row 0 is
// the rest of the start block, rows 1-4 the subframes in coding order.
extern const int kSearchRange[5][kStages];

}  // namespace OrvaLib::ilbc
