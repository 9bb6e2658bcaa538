#include "core/media/video/rgb24_resampler.h"

#include <cstring>
#include <vector>

namespace {

constexpr int64_t kOne = 4096;

struct Tap {
  int source;
  int target;
  uint32_t weight;  // of the source sample in the target sample, 4096 = whole
};

// n source samples onto m target samples, m < n: one entry per source sample, two
// where a source sample straddles a target boundary.
std::vector<Tap> ShrinkTaps(int n, int m) {
  std::vector<Tap> taps;
  taps.reserve(static_cast<size_t>(n) * 2);
  int64_t p = 0;
  int target = 0;
  for (int source = 0; source < n; ++source) {
    const int64_t e = p + m;
    if (e > n) {
      taps.push_back({source, target, static_cast<uint32_t>((n - p) * kOne / n)});
      ++target;
      taps.push_back({source, target, static_cast<uint32_t>((e - n) * kOne / n)});
      p = e - n;
    } else {
      taps.push_back({source, target, static_cast<uint32_t>(m * kOne / n)});
      if (e == n) {
        ++target;
        p = 0;
      } else {
        p = e;
      }
    }
  }
  return taps;
}

// n source samples onto m target samples, m >= n: one entry per target sample, two
// where it straddles a source boundary.
std::vector<Tap> GrowTaps(int n, int m) {
  std::vector<Tap> taps;
  taps.reserve(static_cast<size_t>(m) * 2);
  int64_t p = 0;
  int source = 0;
  for (int target = 0; target < m; ++target) {
    const int64_t e = p + n;
    if (e > m) {
      taps.push_back({source, target, static_cast<uint32_t>((m - p) * kOne / n)});
      ++source;
      taps.push_back({source, target, static_cast<uint32_t>((e - m) * kOne / n)});
      p = e - m;
    } else {
      taps.push_back({source, target, static_cast<uint32_t>(kOne)});
      if (e == m) {
        ++source;
        p = 0;
      } else {
        p = e;
      }
    }
  }
  return taps;
}

std::vector<Tap> AxisTaps(int n, int m) { return m < n ? ShrinkTaps(n, m) : GrowTaps(n, m); }

}  // namespace

bool Rgb24Resample(const uint8_t* source, int sourceWidth, int sourceHeight, uint8_t* target,
                   int targetWidth, int targetHeight) {
  if (source == nullptr || target == nullptr || sourceWidth <= 0 || sourceHeight <= 0 || targetWidth <= 0 ||
      targetHeight <= 0) {
    return false;
  }
  const size_t sourceRowBytes = static_cast<size_t>(sourceWidth) * 3;
  const size_t targetRowBytes = static_cast<size_t>(targetWidth) * 3;
  if (sourceWidth == targetWidth && sourceHeight == targetHeight) {
    std::memcpy(target, source, sourceRowBytes * sourceHeight);
    return true;
  }
  const std::vector<Tap> xTaps = AxisTaps(sourceWidth, targetWidth);
  const std::vector<Tap> yTaps = AxisTaps(sourceHeight, targetHeight);
  // Each axis's weights per target sample sum to at most 4096, so a sum stays below
  // 4096 x 4096 x 256 = 2^32.
  std::vector<uint32_t> rowSums(targetRowBytes);
  std::vector<uint32_t> sums(targetRowBytes * targetHeight, 0);
  for (const Tap& y : yTaps) {
    // One source row spread across one target row: the x pass, then the y weight.
    std::fill(rowSums.begin(), rowSums.end(), 0);
    const uint8_t* row = source + sourceRowBytes * y.source;
    for (const Tap& x : xTaps) {
      const uint8_t* pixel = row + static_cast<size_t>(x.source) * 3;
      uint32_t* sum = &rowSums[static_cast<size_t>(x.target) * 3];
      sum[0] += x.weight * pixel[0];
      sum[1] += x.weight * pixel[1];
      sum[2] += x.weight * pixel[2];
    }
    uint32_t* out = &sums[targetRowBytes * y.target];
    for (size_t i = 0; i < targetRowBytes; ++i) out[i] += y.weight * rowSums[i];
  }
  for (size_t i = 0; i < sums.size(); ++i) target[i] = static_cast<uint8_t>(sums[i] >> 24);
  return true;
}
