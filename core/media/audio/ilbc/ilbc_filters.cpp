#include "core/media/audio/ilbc/ilbc_filters.h"

namespace OrvaLib::ilbc {

void allPoleFilter(float* x, size_t count, const float* a) {
    for (size_t n = 0; n < count; ++n) {
        float acc = x[n];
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

void bandwidthExpand(const float* a, float chirp, float* out) {
    float factor = 1.0f;
    for (int k = 0; k <= kOrder; ++k) {
        out[k] = a[k] * factor;
        factor *= chirp;
    }
}

}  // namespace OrvaLib::ilbc
