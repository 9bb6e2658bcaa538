/*
 * Plain filter kernels that keep no state of their own: the two filters read their history from
 * the samples just before the pointer they are given, so a caller that filters piecewise must
 * leave earlier samples in place there.
 */
#include "core/media/audio/ilbc/ilbc_filters.h"

namespace OrvaLib::ilbc {

void allPoleFilter(float* x, size_t count, const float* a) {
    for (size_t n = 0; n < count; ++n) {
        float acc = x[n];
        // The cast keeps n - k signed, so early samples reach back into the history. a[0] is never
        // read and counts as 1.
        for (int k = 1; k <= kOrder; ++k) acc -= a[k] * x[static_cast<ptrdiff_t>(n) - k];
        x[n] = acc;
    }
}

void firFilter(const float* in, size_t count, const float* b, float* out) {
    for (size_t n = 0; n < count; ++n) {
        float acc = 0.0f;
        for (int k = 0; k <= kOrder; ++k) acc += b[k] * in[static_cast<ptrdiff_t>(n) - k];
        out[n] = acc;
    }
}

float dotProduct(const float* a, const float* b, int count) {
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        s0 += a[i] * b[i];
        s1 += a[i + 1] * b[i + 1];
        s2 += a[i + 2] * b[i + 2];
        s3 += a[i + 3] * b[i + 3];
    }
    // With count 10 the loop above takes 0 to 7 and this one adds 8 and 9.
    for (; i < count; ++i) s0 += a[i] * b[i];
    return (s0 + s1) + (s2 + s3);
}

void bandwidthExpand(const float* a, float chirp, float* out) {
    float factor = 1.0f;
    for (int k = 0; k <= kOrder; ++k) {
        out[k] = a[k] * factor;
        factor *= chirp;
    }
}

}  // namespace OrvaLib::ilbc
