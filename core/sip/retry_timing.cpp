/*
 * Turns a granted lifetime, a Retry-After value or a failure count into a wait in milliseconds, by
 * arithmetic alone with no state kept.
 */
#include "core/sip/retry_timing.h"

#include <algorithm>

namespace halvero::sip {

uint64_t refreshDelayMs(int grantedSec) {
    const uint64_t grantedMs = uint64_t(std::max(grantedSec, 0)) * 1000;
    const uint64_t leadMs = uint64_t(std::clamp(grantedSec / 5, 1, 32)) * 1000;
    const uint64_t beforeExpiryMs = grantedMs > leadMs ? grantedMs - leadMs : 0;
    // 600 s granted gives 600 - 32 = 568 s; 10 s gives 10 - 2 = 8 s.
    return std::max({beforeExpiryMs, grantedMs / 2, uint64_t(1000)});
}

uint64_t retryDelayMs(int retryAfterSec, int failures) {
    if (retryAfterSec > 0)
        return std::clamp<uint64_t>(uint64_t(retryAfterSec) * 1000, 1000, 24ull * 3600 * 1000);
    // Six doublings give 1920 s, already past the 1800 s cap, so larger shifts are never needed.
    const int doublings = std::clamp(failures - 1, 0, 6);
    return std::min(kFirstRetryMs << doublings, kLongestRetryMs);
}

}  // namespace halvero::sip
