#pragma once
// Scales RGB24 pictures (rows of exactly width x 3 bytes) for the picture composer and
// the AVI source. Each axis is resampled by area in 12-bit fixed point (4096 = 1): an
// axis that shrinks sums the source samples that fall on each target sample, an axis
// that grows spreads each source sample over the targets it covers; every target byte
// is the top byte of a 32-bit sum of x-weight x y-weight x source byte. The choice of
// shrinking or growing is made for each axis on its own.
//
// Thread: no state; any thread.

#include <cstdint>

// false (nothing written) when a size is not positive or a pointer is null.
bool Rgb24Resample(const uint8_t* source, int sourceWidth, int sourceHeight, uint8_t* target,
                   int targetWidth, int targetHeight);
