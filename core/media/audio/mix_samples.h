#pragma once
// Sample arithmetic shared by the manager and the mixer.

#include <cstdint>

namespace OrvaLib {

// The engine's clamp limits: symmetric, so a mix never produces -32768.
inline constexpr int32_t kMixMaxSample = 32767;
inline constexpr int32_t kMixMinSample = -32767;

// dst[i] = clamp(dst[i] + src[i]) for i in [0, count); count <= 0 does nothing.
void MixSamples(int16_t* dst, const int16_t* src, int count);

// For mixes of many sources: add into a 32-bit accumulator, then clamp once, so the
// result does not depend on the order in which the sources were added.
void AccumulateSamples(int32_t* acc, const int16_t* src, int count);
void ClampSamples(int16_t* dst, const int32_t* acc, int count);

} // namespace OrvaLib
