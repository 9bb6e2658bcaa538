// RTCP compound packets (RFC 3550 section 6): sender and receiver reports, SDES CNAME and
// BYE, parsed with every length checked and built for sending. Other packet types and
// SDES items are skipped over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvero::rtp {

inline constexpr std::uint8_t kRtcpSenderReport = 200;
inline constexpr std::uint8_t kRtcpReceiverReport = 201;
inline constexpr std::uint8_t kRtcpSourceDescription = 202;
inline constexpr std::uint8_t kRtcpBye = 203;
inline constexpr std::uint8_t kRtcpApplication = 204;
inline constexpr std::size_t kMaxReportBlocks = 31;  // the 5-bit count field

struct RTCPReportBlock {
    std::uint32_t ssrc = 0;            // the source this block reports on
    std::uint8_t fractionLost = 0;     // in 1/256
    std::int32_t cumulativeLost = 0;   // 24-bit signed on the wire
    std::uint32_t extendedHighestSequence = 0;
    std::uint32_t jitterTicks = 0;     // in RTP timestamp units
    std::uint32_t lastSenderReport = 0;        // middle 32 bits of its NTP timestamp
    std::uint32_t delaySinceLastSenderReport = 0;  // in 1/65536 s
};

struct RTCPSenderInfo {
    std::uint64_t ntpTimestamp = 0;
    std::uint32_t rtpTimestamp = 0;
    std::uint32_t packetCount = 0;
    std::uint32_t octetCount = 0;
};

struct RTCPReport {
    std::uint32_t ssrc = 0;                      // the sender of the report
    std::optional<RTCPSenderInfo> senderInfo;    // present in a sender report
    std::vector<RTCPReportBlock> blocks;
};

struct RTCPSdesCname {
    std::uint32_t ssrc = 0;
    std::string cname;
};

struct RTCPBye {
    std::vector<std::uint32_t> ssrcs;
    std::string reason;
};

class RTCPCompoundPacket {
public:
    // Null when any packet of the compound is malformed: version not 2, length past the
    // end, padding anywhere but the last packet or longer than it, report blocks, SDES
    // items or BYE reason past the end of their packet, or no packet at all.
    static std::optional<RTCPCompoundPacket> Parse(const std::uint8_t* data, std::size_t lengthBytes);

    std::vector<RTCPReport> reports;
    std::vector<RTCPSdesCname> cnames;
    std::vector<RTCPBye> byes;
};

// Builds one compound packet: a report first, then SDES, then an optional BYE.
class RTCPCompoundBuilder {
public:
    // At most kMaxReportBlocks blocks are written; the rest are left for the next report.
    void AddReport(std::uint32_t ssrc, const std::optional<RTCPSenderInfo>& senderInfo,
                   const std::vector<RTCPReportBlock>& blocks);
    // cname is cut at 255 bytes, the SDES item limit.
    void AddSdesCname(std::uint32_t ssrc, const std::string& cname);
    // reason is cut at 255 bytes.
    void AddBye(std::uint32_t ssrc, const std::string& reason);

    const std::vector<std::uint8_t>& GetData() const { return data_; }

private:
    std::size_t beginPacket(std::uint8_t count, std::uint8_t type);
    void endPacket(std::size_t start);
    void padToWord();

    std::vector<std::uint8_t> data_;
};

}  // namespace halvero::rtp
