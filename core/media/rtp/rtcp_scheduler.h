// When the next RTCP compound packet is due: the randomised interval of RFC 3550
// section 6.3 and appendix A.7 (without timer reconsideration).
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

#include "core/media/rtp/rtp_session_params.h"

namespace halvero::rtp {

// Thread: not locked; used by the session's poll thread only.
class RTCPScheduler {
public:
    RTCPScheduler(const RTPSessionParams& params, std::uint32_t seed);

    // Seconds until the next report. members counts every source including us.
    double NextIntervalSeconds(std::size_t members, std::size_t senders, bool weSent, bool initial);
    // Deterministic interval (before randomisation), also the base of source timeouts.
    double DeterministicIntervalSeconds(std::size_t members, std::size_t senders, bool weSent, bool initial) const;
    // Every RTCP packet sent or received moves the average size (UDP and IP headers
    // included, RFC 3550 section 6.3.3).
    void OnRTCPPacket(std::size_t packetBytes);

private:
    double rtcpBandwidthBytesPerSecond_;
    double senderFraction_;
    double minimumIntervalSeconds_;
    bool halfAtStartup_;
    double averageRtcpBytes_;
    std::mt19937 random_;
};

}  // namespace halvero::rtp
