// What the session knows about one remote source (one SSRC): its queued packets, its
// reception statistics for our reports (RFC 3550 appendix A.1, A.3, A.8), and what it
// told us over RTCP.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "core/media/rtp/rtcp_packet.h"
#include "core/media/rtp/rtp_ipv4_address.h"
#include "core/media/rtp/rtp_packet.h"

namespace halvero::rtp {

// Thread: owned by RTPSources; read only under the session's data access.
class RTPSourceData {
public:
    using Clock = std::chrono::steady_clock;

    explicit RTPSourceData(std::uint32_t ssrc) : ssrc_(ssrc) {}

    std::uint32_t GetSSRC() const { return ssrc_; }
    const std::string& GetCNAME() const { return cname_; }
    bool ReceivedBYE() const { return byeTime_.has_value(); }
    const std::string& GetBYEReason() const { return byeReason_; }
    // Last sender report of this source, and when it arrived.
    const std::optional<RTCPSenderInfo>& GetSenderInfo() const { return senderInfo_; }
    Clock::time_point GetSenderInfoTime() const { return senderInfoTime_; }
    // The last report block this source sent about us.
    const std::optional<RTCPReportBlock>& GetReportAboutUs() const { return reportAboutUs_; }
    std::uint32_t GetReceivedPacketCount() const { return receivedPackets_; }
    const RTPIPv4Address& GetRTPSenderAddress() const { return rtpSender_; }
    bool HasData() const { return !packets_.empty(); }

    // --- kept up to date by RTPSources on the poll thread ---
    // Updates the statistics, sets the packet's extended sequence number and queues it;
    // every packet is delivered, a new source's first one included.
    void AddPacket(std::unique_ptr<RTPPacket> packet, double timestampUnitSeconds);
    std::unique_ptr<RTPPacket> TakePacket();
    void SetCNAME(const std::string& cname) { cname_ = cname; }
    void SetSenderInfo(const RTCPSenderInfo& info, Clock::time_point now);
    void SetReportAboutUs(const RTCPReportBlock& block) { reportAboutUs_ = block; }
    void SetBYE(const std::string& reason, Clock::time_point now);
    void Touch(Clock::time_point now) { lastActivity_ = now; }
    Clock::time_point GetLastActivity() const { return lastActivity_; }
    std::optional<Clock::time_point> GetBYETime() const { return byeTime_; }
    // True when RTP arrived since the last report block was made.
    bool SentSinceLastReport() const { return sentSinceLastReport_; }
    // The report block for our next RTCP packet; starts a new report interval.
    RTCPReportBlock MakeReportBlock(Clock::time_point now);

private:
    void initSequence(std::uint16_t sequence);
    bool updateSequence(std::uint16_t sequence);

    std::uint32_t ssrc_;
    std::string cname_;
    std::deque<std::unique_ptr<RTPPacket>> packets_;
    RTPIPv4Address rtpSender_;
    Clock::time_point lastActivity_{};
    std::optional<Clock::time_point> byeTime_;
    std::string byeReason_;
    std::optional<RTCPSenderInfo> senderInfo_;
    Clock::time_point senderInfoTime_{};
    std::optional<RTCPReportBlock> reportAboutUs_;
    bool sentSinceLastReport_ = false;

    bool sequenceInitialised_ = false;
    std::uint16_t maxSequence_ = 0;
    std::uint32_t cycles_ = 0;
    std::uint32_t baseSequence_ = 0;
    std::uint32_t badSequence_ = 0;
    std::uint32_t receivedPackets_ = 0;
    std::uint32_t expectedPrior_ = 0;
    std::uint32_t receivedPrior_ = 0;
    double jitterTicks_ = 0.0;
    std::optional<std::int64_t> lastTransitTicks_;
};

}  // namespace halvero::rtp
