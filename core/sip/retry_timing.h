// When a usage (registration, subscription) sends its next request: refreshes
// timed from what the server granted, retries after a transient failure.
#pragma once

#include <cstdint>

namespace halvero::sip {

// First and longest wait of the doubling back-off.
inline constexpr uint64_t kFirstRetryMs = 30000;
inline constexpr uint64_t kLongestRetryMs = 1800000;

// Delay from an answer granting grantedSec to the refresh: shortly before expiry
// (expiry minus a fifth, at most 32 s early), never sooner than half the granted
// time and never sooner than 1 s after that answer, so a server granting 1 s sees
// about one request a second rather than a storm.
uint64_t refreshDelayMs(int grantedSec);

// Wait before the next attempt: Retry-After when the server gave one (at least 1 s,
// at most a day), else the back-off doubling from 30 s to 30 min with every
// consecutive failure (failures counts from 1).
uint64_t retryDelayMs(int retryAfterSec, int failures);

}  // namespace halvero::sip
