/*
 * Works out the wait between RTCP packets from the member count, the sender count and a running
 * average of packet size. NextIntervalSeconds takes the fixed result of
 * DeterministicIntervalSeconds and spreads it at random; OnRTCPPacket feeds the average behind
 * both.
 */
#include "core/media/rtp/rtcp_scheduler.h"

#include <algorithm>
#include <cmath>

namespace halvero::rtp {
namespace {

constexpr double kCompensation = 2.71828 - 1.5;  // e - 3/2, RFC 3550 section 6.3.1
constexpr std::size_t kUdpIpHeaderBytes = 28;

}  // namespace

RTCPScheduler::RTCPScheduler(const RTPSessionParams& params, std::uint32_t seed)
    : rtcpBandwidthBytesPerSecond_(params.GetSessionBandwidth() * params.GetControlTrafficFraction()),
      senderFraction_(params.GetSenderControlBandwidthFraction()),
      minimumIntervalSeconds_(params.GetMinimumRTCPTransmissionInterval().GetDouble()),
      halfAtStartup_(params.GetUseHalfRTCPIntervalAtStartup()),
      averageRtcpBytes_(kUdpIpHeaderBytes + 100.0),
      random_(seed) {}

double RTCPScheduler::DeterministicIntervalSeconds(std::size_t members, std::size_t senders, bool weSent,
                                                   bool initial) const {
    const double minimum = (initial && halfAtStartup_) ? minimumIntervalSeconds_ / 2 : minimumIntervalSeconds_;
    double bandwidth = rtcpBandwidthBytesPerSecond_;
    double n = static_cast<double>(std::max<std::size_t>(members, 1));
    // While senders are at most their share of the members, each group divides its own part of the
    // bandwidth. With a fraction of 0.25, 100 members and 10 senders, a sender splits a quarter
    // among 10 and a receiver three quarters among 90.
    if (static_cast<double>(senders) <= n * senderFraction_) {
        if (weSent) {
            bandwidth *= senderFraction_;
            n = static_cast<double>(std::max<std::size_t>(senders, 1));
        } else {
            bandwidth *= 1 - senderFraction_;
            n = std::max(1.0, n - static_cast<double>(senders));
        }
    }
    const double interval = bandwidth > 0 ? averageRtcpBytes_ * n / bandwidth : minimum;
    return std::max(interval, minimum);
}

double RTCPScheduler::NextIntervalSeconds(std::size_t members, std::size_t senders, bool weSent, bool initial) {
    std::uniform_real_distribution<double> spread(0.5, 1.5);
    // The factor runs from 0.5 / 1.21828 to 1.5 / 1.21828, about 0.41 to 1.23, so the result can
    // fall below the minimum.
    return DeterministicIntervalSeconds(members, senders, weSent, initial) * spread(random_) / kCompensation;
}

void RTCPScheduler::OnRTCPPacket(std::size_t packetBytes) {
    // An average of 128 and a packet of 260 bytes give 128 + (288 - 128) / 16 = 138.
    averageRtcpBytes_ += (static_cast<double>(packetBytes + kUdpIpHeaderBytes) - averageRtcpBytes_) / 16.0;
}

}  // namespace halvero::rtp
