/*
 * Sums 16-bit samples in 32 bits and saturates the result, either pairwise or after accumulating
 * many sources.
 */
#include "core/media/audio/mix_samples.h"

#include <algorithm>

namespace OrvaLib {

namespace {
int16_t Clamp(int32_t v) {
  return static_cast<int16_t>(std::clamp(v, kMixMinSample, kMixMaxSample));
}
} // namespace

// 30000 + 10000 is stored as 32767 instead of wrapping negative.
void MixSamples(int16_t* dst, const int16_t* src, int count) {
  for (int i = 0; i < count; ++i) dst[i] = Clamp(int32_t{dst[i]} + src[i]);
}

// Adds onto what acc already holds, so it must be zeroed before a mix's first source.
void AccumulateSamples(int32_t* acc, const int16_t* src, int count) {
  for (int i = 0; i < count; ++i) acc[i] += src[i];
}

void ClampSamples(int16_t* dst, const int32_t* acc, int count) {
  for (int i = 0; i < count; ++i) dst[i] = Clamp(acc[i]);
}

} // namespace OrvaLib
