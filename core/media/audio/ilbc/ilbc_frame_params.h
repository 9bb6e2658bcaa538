// The quantised parameters of one iLBC frame, in the order the encoder produces them,
// and the bitstream layout that spreads them over the frame's three protection classes.
#pragma once

#include <array>
#include <cstdint>

#include "core/media/audio/ilbc/ilbc_tables.h"

namespace OrvaLib::ilbc {

struct FrameParams {
    std::array<int, 6> lsfIndex{};          // 3 per LSF set; 30 ms frames carry two sets
    int startBlock = 1;                     // 1-based position of the start block
    int stateFirst = 0;                     // 1: the scalar-coded part opens the start block
    int scaleIndex = 0;                     // index into kStateScaleLog10
    std::array<int, kMaxStateShort> stateIndex{};
    std::array<int, kStages> startCbIndex{};   // rest of the start block
    std::array<int, kStages> startGainIndex{};
    std::array<int, kMaxCodedSubframes * kStages> cbIndex{};  // in wire form
    std::array<int, kMaxCodedSubframes * kStages> gainIndex{};
};

// Bits of one parameter in protection classes 1, 2 and 3; the most significant bits go
// to the earliest class.
struct ClassBits {
    uint8_t bits[3];
    int total() const { return bits[0] + bits[1] + bits[2]; }
};

struct FrameLayout {
    int frameMs;
    int frameBytes;
    int lsfSets;
    int stateShortSamples;
    int codedSubframes;
    ClassBits lsf[6];
    ClassBits startBlock, stateFirst, scaleIndex, stateSample;
    ClassBits startCb[kStages], startGain[kStages];
    ClassBits cb[kMaxCodedSubframes][kStages], gain[kMaxCodedSubframes][kStages];
};

// Null for any frame length but 20 and 30 ms.
const FrameLayout* frameLayout(int frameMs);

// Calls visit(value, bits) for every parameter of the frame in bitstream order (the
// order is the same in each protection class).
template <typename Params, typename Visit>
void forEachField(const FrameLayout& layout, Params& p, Visit&& visit) {
    for (int k = 0; k < 3 * layout.lsfSets; ++k) visit(p.lsfIndex[k], layout.lsf[k]);
    visit(p.startBlock, layout.startBlock);
    visit(p.stateFirst, layout.stateFirst);
    visit(p.scaleIndex, layout.scaleIndex);
    for (int k = 0; k < layout.stateShortSamples; ++k) visit(p.stateIndex[k], layout.stateSample);
    for (int k = 0; k < kStages; ++k) visit(p.startCbIndex[k], layout.startCb[k]);
    for (int k = 0; k < kStages; ++k) visit(p.startGainIndex[k], layout.startGain[k]);
    for (int s = 0; s < layout.codedSubframes; ++s)
        for (int k = 0; k < kStages; ++k) visit(p.cbIndex[s * kStages + k], layout.cb[s][k]);
    for (int s = 0; s < layout.codedSubframes; ++s)
        for (int k = 0; k < kStages; ++k) visit(p.gainIndex[s * kStages + k], layout.gain[s][k]);
}

// Writes layout.frameBytes bytes: class 1 bits, class 2 bits, class 3 bits, then the
// final bit 0 (a 1 there marks the frame as lost to the decoder). Values are masked to
// their widths.
void packFrame(const FrameLayout& layout, const FrameParams& params, uint8_t* frame);

}  // namespace OrvaLib::ilbc
