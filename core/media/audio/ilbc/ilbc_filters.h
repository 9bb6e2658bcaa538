// Small filters shared by the encoder stages. Coefficient arrays are A(z) polynomials
// of kOrder + 1 taps with a[0] = 1.
#pragma once

#include <cstddef>

#include "core/media/audio/ilbc/ilbc_tables.h"

namespace OrvaLib::ilbc {

// In place: x[n] -= sum a[k] x[n-k] for n in [0, count); x[-kOrder .. -1] hold the
// filter's past outputs and must be readable.
void allPoleFilter(float* x, size_t count, const float* a);

// out[n] = sum b[k] in[n-k], k = 0..kOrder; in[-kOrder .. -1] must be readable.
void firFilter(const float* in, size_t count, const float* b, float* out);

// sum a[i] b[i]; four partial sums keep the additions from waiting on each other.
float dotProduct(const float* a, const float* b, int count);

// out[k] = a[k] * chirp^k: moves the filter's poles towards the origin.
void bandwidthExpand(const float* a, float chirp, float* out);

}  // namespace OrvaLib::ilbc
