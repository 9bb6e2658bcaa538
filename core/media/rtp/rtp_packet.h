// One RTP packet (RFC 3550 section 5.1): parsed from a received datagram with every
// length checked, then read through accessors.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/media/rtp/rtp_ipv4_address.h"

namespace halvero::rtp {

inline constexpr std::size_t kRtpFixedHeaderBytes = 12;
inline constexpr std::uint8_t kRtpVersion = 2;

class RTPPacket {
public:
    using Clock = std::chrono::steady_clock;

    // A copy of the datagram when it is a well-formed RTP packet, otherwise null: version
    // not 2, shorter than its header, CSRC list or extension past the end, padding count
    // of 0 or past the payload, or a second byte in the RTCP range 200-204 (an RTCP packet
    // on the RTP port).
    static std::unique_ptr<RTPPacket> Parse(const std::uint8_t* data, std::size_t lengthBytes,
                                            const RTPIPv4Address& sender = {},
                                            Clock::time_point receiveTime = {});

    std::uint8_t GetPayloadType() const { return payloadType_; }
    bool HasMarker() const { return marker_; }
    std::uint16_t GetSequenceNumber() const { return sequenceNumber_; }
    // Sequence number with the wrap-around cycles of its source in the upper 16 bits.
    std::uint32_t GetExtendedSequenceNumber() const { return extendedSequenceNumber_; }
    void SetExtendedSequenceNumber(std::uint32_t number) { extendedSequenceNumber_ = number; }
    std::uint32_t GetTimestamp() const { return timestamp_; }
    std::uint32_t GetSSRC() const { return ssrc_; }
    int GetCSRCCount() const { return csrcCount_; }
    // index below GetCSRCCount(); 0 otherwise.
    std::uint32_t GetCSRC(int index) const;

    bool HasExtension() const { return hasExtension_; }
    std::uint16_t GetExtensionID() const { return extensionId_; }
    const std::uint8_t* GetExtensionData() const { return data_.data() + extensionOffset_; }
    std::size_t GetExtensionLength() const { return extensionLengthBytes_; }

    const std::uint8_t* GetPayloadData() const { return data_.data() + payloadOffset_; }
    std::size_t GetPayloadLength() const { return payloadLengthBytes_; }
    const std::uint8_t* GetPacketData() const { return data_.data(); }
    std::size_t GetPacketLength() const { return data_.size(); }

    const RTPIPv4Address& GetSenderAddress() const { return sender_; }
    Clock::time_point GetReceiveTime() const { return receiveTime_; }

private:
    RTPPacket() = default;

    std::vector<std::uint8_t> data_;
    RTPIPv4Address sender_;
    Clock::time_point receiveTime_{};
    std::uint8_t payloadType_ = 0;
    bool marker_ = false;
    bool hasExtension_ = false;
    int csrcCount_ = 0;
    std::uint16_t sequenceNumber_ = 0;
    std::uint32_t extendedSequenceNumber_ = 0;
    std::uint32_t timestamp_ = 0;
    std::uint32_t ssrc_ = 0;
    std::uint16_t extensionId_ = 0;
    std::size_t extensionOffset_ = 0;
    std::size_t extensionLengthBytes_ = 0;
    std::size_t payloadOffset_ = 0;
    std::size_t payloadLengthBytes_ = 0;
};

}  // namespace halvero::rtp
