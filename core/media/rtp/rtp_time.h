// A span of time in seconds, as the session's waits and RTCP intervals take it.
#pragma once

#include <chrono>
#include <cstdint>

namespace halvero::rtp {

class RTPTime {
public:
    explicit constexpr RTPTime(double seconds = 0.0) : seconds_(seconds) {}
    constexpr RTPTime(std::int64_t seconds, std::uint32_t microseconds)
        : seconds_(static_cast<double>(seconds) + static_cast<double>(microseconds) / 1e6) {}

    constexpr double GetDouble() const { return seconds_; }
    std::chrono::steady_clock::duration ToDuration() const {
        return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(seconds_));
    }

private:
    double seconds_;
};

}  // namespace halvero::rtp
