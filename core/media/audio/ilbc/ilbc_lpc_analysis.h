// Linear prediction analysis of the high-pass filtered input: autocorrelation over a
// window that reaches back into the previous frame (the codec has no look-ahead), then
// line spectral frequencies. 30 ms frames take two analyses, 20 ms frames one.
#pragma once

#include <array>

#include "core/media/audio/ilbc/ilbc_tables.h"

namespace OrvaLib::ilbc {

// Thread: not locked; owned by one encoder.
class LpcAnalysis {
public:
    explicit LpcAnalysis(int frameSamples);  // 160 or 240

    // lsf receives lsfSets() x kOrder frequencies [rad], increasing, in (0, pi).
    void analyse(const float* frame, float* lsf);
    int lsfSets() const { return lsfSets_; }

private:
    static constexpr int kLookback = 60;  // samples of the previous frame in the window
    static constexpr int kWindowSamples = kMaxFrameSamples;

    int frameSamples_;
    int lsfSets_;
    std::array<float, kLookback + kMaxFrameSamples> history_{};
    std::array<float, kOrder> lastLsf_{};
};

// A(z) coefficients (kOrder + 1, a[0] = 1) to line spectral frequencies [rad]; false
// (lsf untouched) when the polynomial does not give kOrder separated roots.
bool polyToLsf(const float* a, float* lsf);

// Line spectral frequencies [rad] to A(z) coefficients (kOrder + 1).
void lsfToPoly(const float* lsf, float* a);

}  // namespace OrvaLib::ilbc
