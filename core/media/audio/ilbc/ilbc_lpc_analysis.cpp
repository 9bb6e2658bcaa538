#include "core/media/audio/ilbc/ilbc_lpc_analysis.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/media/audio/ilbc/ilbc_filters.h"

namespace OrvaLib::ilbc {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr float kSynthesisChirp = 0.9025f;  // bandwidth expansion before the LSF conversion
constexpr int kRootGridPoints = 256;  // 15.6 Hz steps; bandwidth expansion keeps roots further apart

struct AnalysisTables {
    std::array<float, kMaxFrameSamples> symmetric;   // Hann, over the older 30 ms
    std::array<float, kMaxFrameSamples> asymmetric;  // slow rise, fast fall at the frame end
    std::array<double, kOrder + 1> lag;              // Gaussian lag window, 60 Hz [rad/sample]
    std::array<double, kRootGridPoints + 1> gridCos; // cos of the root search grid over [0, pi]
};

AnalysisTables makeTables() {
    AnalysisTables w{};
    const int n = kMaxFrameSamples;
    for (int i = 0; i < n; ++i) w.symmetric[i] = static_cast<float>(0.5 * (1.0 - std::cos(2.0 * kPi * (i + 1) / (n + 1))));
    constexpr int kRise = 200;
    for (int i = 0; i < kRise; ++i) w.asymmetric[i] = static_cast<float>(0.5 * (1.0 - std::cos(kPi * (i + 1) / kRise)));
    for (int i = kRise; i < n; ++i)
        w.asymmetric[i] = static_cast<float>(std::cos(0.5 * kPi * (i - kRise + 1) / (n - kRise + 1)));
    const double bandwidth = 2.0 * kPi * 60.0 / 8000.0;
    for (int i = 0; i <= kOrder; ++i) w.lag[i] = std::exp(-0.5 * (bandwidth * i) * (bandwidth * i));
    w.lag[0] = 1.0001;  // white-noise correction keeps Levinson-Durbin well conditioned
    for (int i = 0; i <= kRootGridPoints; ++i) w.gridCos[i] = std::cos(kPi * i / kRootGridPoints);
    return w;
}

const AnalysisTables& tables() {
    static const AnalysisTables w = makeTables();
    return w;
}

// Levinson-Durbin on the autocorrelation r; a flat predictor for a silent window.
void levinsonDurbin(const double* r, float* a) {
    double coef[kOrder + 1] = {1.0};
    double err = r[0];
    if (!(err > 0.0)) {
        std::fill(a, a + kOrder + 1, 0.0f);
        a[0] = 1.0f;
        return;
    }
    for (int i = 1; i <= kOrder; ++i) {
        double acc = r[i];
        for (int j = 1; j < i; ++j) acc += coef[j] * r[i - j];
        const double k = -acc / err;
        double next[kOrder + 1];
        std::copy(coef, coef + kOrder + 1, next);
        for (int j = 1; j < i; ++j) next[j] = coef[j] + k * coef[i - j];
        next[i] = k;
        std::copy(next, next + kOrder + 1, coef);
        err *= (1.0 - k * k);
        if (!(err > 0.0)) break;
    }
    for (int i = 0; i <= kOrder; ++i) a[i] = static_cast<float>(coef[i]);
}

// Sum c[m] T_m(x), m = 0..5 (Clenshaw), with T_m the Chebyshev polynomials: the
// symmetric half-polynomials of A(z) evaluated at x = cos(omega).
double chebyshev(const double* c, double x) {
    double b1 = 0.0, b2 = 0.0;
    for (int m = 5; m >= 1; --m) {
        const double b0 = 2.0 * x * b1 - b2 + c[m];
        b2 = b1;
        b1 = b0;
    }
    return x * b1 - b2 + c[0];
}

}  // namespace

bool polyToLsf(const float* a, float* lsf) {
    // P(z) = A(z) + z^-11 A(1/z) without its root at z = -1, Q(z) = A(z) - z^-11 A(1/z)
    // without its root at z = 1; their roots interlace on the unit circle.
    double p[kOrder + 2], q[kOrder + 2];
    for (int k = 0; k <= kOrder + 1; ++k) {
        const double ak = k <= kOrder ? a[k] : 0.0;
        const double am = (kOrder + 1 - k) <= kOrder ? a[kOrder + 1 - k] : 0.0;
        p[k] = ak + am;
        q[k] = ak - am;
    }
    double pr[kOrder + 1], qr[kOrder + 1];
    pr[0] = p[0];
    qr[0] = q[0];
    for (int k = 1; k <= kOrder; ++k) {
        pr[k] = p[k] - pr[k - 1];
        qr[k] = q[k] + qr[k - 1];
    }
    double cp[6], cq[6];
    for (int m = 1; m <= 5; ++m) {
        cp[m] = pr[5 - m];
        cq[m] = qr[5 - m];
    }
    cp[0] = pr[5] / 2.0;
    cq[0] = qr[5] / 2.0;

    double roots[kOrder];
    int found = 0;
    for (const double* c : {cp, cq}) {
        const int wanted = found + kOrder / 2;
        const auto& grid = tables().gridCos;
        double prevX = grid[0];
        double prevV = chebyshev(c, prevX);
        for (int i = 1; i <= kRootGridPoints && found < wanted; ++i) {
            const double x = grid[i];
            const double v = chebyshev(c, x);
            if ((prevV < 0.0) != (v < 0.0) && prevV != 0.0) {
                // Bisection in x = cos(omega), which the polynomial is evaluated in.
                double lo = prevX, hi = x, vlo = prevV;
                for (int it = 0; it < 16; ++it) {
                    const double mid = 0.5 * (lo + hi);
                    const double vm = chebyshev(c, mid);
                    if ((vm < 0.0) == (vlo < 0.0)) {
                        lo = mid;
                        vlo = vm;
                    } else {
                        hi = mid;
                    }
                }
                roots[found++] = std::acos(0.5 * (lo + hi));
            }
            prevX = x;
            prevV = v;
        }
        if (found != wanted) return false;
    }
    std::sort(roots, roots + kOrder);
    for (int k = 0; k < kOrder; ++k) lsf[k] = static_cast<float>(roots[k]);
    return true;
}

void lsfToPoly(const float* lsf, float* a) {
    // P'(z) from the even-numbered frequencies, Q'(z) from the odd ones.
    double p[kOrder + 1] = {1.0}, q[kOrder + 1] = {1.0};
    int degree = 0;
    for (int i = 0; i < kOrder / 2; ++i) {
        const double cp = -2.0 * std::cos(static_cast<double>(lsf[2 * i]));
        const double cq = -2.0 * std::cos(static_cast<double>(lsf[2 * i + 1]));
        for (int k = degree + 2; k >= 0; --k) {
            double np = p[k], nq = q[k];
            if (k >= 1) {
                np += cp * p[k - 1];
                nq += cq * q[k - 1];
            }
            if (k >= 2) {
                np += p[k - 2];
                nq += q[k - 2];
            }
            p[k] = np;
            q[k] = nq;
        }
        degree += 2;
    }
    // A = (P' (1 + z^-1) + Q' (1 - z^-1)) / 2
    a[0] = 1.0f;
    for (int k = 1; k <= kOrder; ++k) a[k] = static_cast<float>(0.5 * (p[k] + p[k - 1] + q[k] - q[k - 1]));
}

LpcAnalysis::LpcAnalysis(int frameSamples)
    : frameSamples_(frameSamples), lsfSets_(frameSamples == kMaxFrameSamples ? 2 : 1) {
    std::copy(kLsfMean, kLsfMean + kOrder, lastLsf_.begin());
}

void LpcAnalysis::analyse(const float* frame, float* lsf) {
    const AnalysisTables& w = tables();
    const int total = static_cast<int>(history_.size());
    const int keep = total - frameSamples_;  // older samples kept from earlier frames
    std::copy(frame, frame + frameSamples_, history_.begin() + keep);

    for (int set = 0; set < lsfSets_; ++set) {
        // The last analysis ends at the frame end with the asymmetric window; a 30 ms
        // frame adds a symmetric one centred on its first half.
        const bool last = set == lsfSets_ - 1;
        const float* src = history_.data() + (last ? kLookback : 0);
        const float* win = last ? w.asymmetric.data() : w.symmetric.data();
        float windowed[kWindowSamples];
        for (int i = 0; i < kWindowSamples; ++i) windowed[i] = src[i] * win[i];
        double r[kOrder + 1];
        for (int lag = 0; lag <= kOrder; ++lag) {
            double acc = 0.0;
            for (int i = lag; i < kWindowSamples; ++i) acc += static_cast<double>(windowed[i]) * windowed[i - lag];
            r[lag] = acc * w.lag[lag];
        }
        float a[kOrder + 1], expanded[kOrder + 1];
        levinsonDurbin(r, a);
        bandwidthExpand(a, kSynthesisChirp, expanded);
        float* out = lsf + set * kOrder;
        if (polyToLsf(expanded, out)) {
            std::copy(out, out + kOrder, lastLsf_.begin());
        } else {
            std::copy(lastLsf_.begin(), lastLsf_.end(), out);
        }
    }
    std::copy(history_.begin() + frameSamples_, history_.end(), history_.begin());
}

}  // namespace OrvaLib::ilbc
