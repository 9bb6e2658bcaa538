// Settings of one RTP session, fixed at creation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/media/rtp/rtp_time.h"

namespace halvero::rtp {

class RTPSessionParams {
public:
    // Seconds per RTP timestamp tick (1/8000 for narrow-band audio, 1/90000 for video).
    void SetOwnTimestampUnit(double secondsPerTick) { timestampUnitSeconds_ = secondsPerTick; }
    double GetOwnTimestampUnit() const { return timestampUnitSeconds_; }

    // Packets carrying our own SSRC are delivered like any other source's instead of
    // being dropped.
    void SetAcceptOwnPackets(bool accept) { acceptOwnPackets_ = accept; }
    bool AcceptOwnPackets() const { return acceptOwnPackets_; }

    // With the poll thread the session reads its sockets and sends RTCP by itself;
    // without it the caller drives both through RTPSession::Poll.
    void SetUsePollThread(bool use) { usePollThread_ = use; }
    bool IsUsingPollThread() const { return usePollThread_; }
    // The poll thread asks for the real-time class: a sound stream's packets read late
    // (behind the machine's busy threads) reach a shallow jitter buffer after their turn.
    void SetPollInRealTime(bool realTime) { pollInRealTime_ = realTime; }
    bool IsPollingInRealTime() const { return pollInRealTime_; }

    void SetMaximumPacketSize(std::size_t bytes) { maximumPacketSizeBytes_ = bytes; }
    std::size_t GetMaximumPacketSize() const { return maximumPacketSizeBytes_; }

    // RTCP bandwidth is this fraction of the session bandwidth (RFC 3550 section 6.2).
    void SetSessionBandwidth(double bytesPerSecond) { sessionBandwidthBytesPerSecond_ = bytesPerSecond; }
    double GetSessionBandwidth() const { return sessionBandwidthBytesPerSecond_; }
    void SetControlTrafficFraction(double fraction) { controlFraction_ = fraction; }
    double GetControlTrafficFraction() const { return controlFraction_; }
    void SetSenderControlBandwidthFraction(double fraction) { senderControlFraction_ = fraction; }
    double GetSenderControlBandwidthFraction() const { return senderControlFraction_; }
    void SetMinimumRTCPTransmissionInterval(RTPTime interval) { minimumRtcpInterval_ = interval; }
    RTPTime GetMinimumRTCPTransmissionInterval() const { return minimumRtcpInterval_; }
    void SetUseHalfRTCPIntervalAtStartup(bool half) { halfIntervalAtStartup_ = half; }
    bool GetUseHalfRTCPIntervalAtStartup() const { return halfIntervalAtStartup_; }

    // A source silent for this many RTCP intervals is forgotten; a source that said BYE
    // is forgotten after the BYE timeout once its packets have been taken.
    void SetSourceTimeoutMultiplier(double intervals) { sourceTimeoutMultiplier_ = intervals; }
    double GetSourceTimeoutMultiplier() const { return sourceTimeoutMultiplier_; }
    void SetBYETimeout(RTPTime timeout) { byeTimeout_ = timeout; }
    RTPTime GetBYETimeout() const { return byeTimeout_; }

    // Empty: "user@host" of the running process.
    void SetCNAME(std::string cname) { cname_ = std::move(cname); }
    const std::string& GetCNAME() const { return cname_; }

private:
    double timestampUnitSeconds_ = -1.0;
    bool acceptOwnPackets_ = false;
    bool pollInRealTime_ = false;
    bool usePollThread_ = true;
    std::size_t maximumPacketSizeBytes_ = 1400;
    double sessionBandwidthBytesPerSecond_ = 10000.0;
    double controlFraction_ = 0.05;
    double senderControlFraction_ = 0.25;
    RTPTime minimumRtcpInterval_{5.0};
    bool halfIntervalAtStartup_ = true;
    double sourceTimeoutMultiplier_ = 5.0;
    RTPTime byeTimeout_{1.0};
    std::string cname_;
};

}  // namespace halvero::rtp
