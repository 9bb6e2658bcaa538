// Builds the outgoing RTP packets of one session: our SSRC, the running sequence number
// and timestamp (random at start, RFC 3550 section 5.1), and the session's defaults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace halvero::rtp {

// Thread: not locked; the session calls it under its send lock.
class RTPPacketBuilder {
public:
    // Random SSRC, first sequence number and first timestamp from OpenSSL's generator.
    explicit RTPPacketBuilder(std::size_t maximumPacketSizeBytes);

    void SetMaximumPacketSize(std::size_t bytes);
    void SetDefaultPayloadType(std::uint8_t payloadType) { defaultPayloadType_ = payloadType; }
    void SetDefaultMark(bool marker) { defaultMarker_ = marker; }
    void SetDefaultTimestampIncrement(std::uint32_t ticks) { defaultTimestampIncrement_ = ticks; }
    std::optional<std::uint8_t> GetDefaultPayloadType() const { return defaultPayloadType_; }
    std::optional<bool> GetDefaultMark() const { return defaultMarker_; }
    std::optional<std::uint32_t> GetDefaultTimestampIncrement() const { return defaultTimestampIncrement_; }

    // Builds header and payload into the packet buffer; 0 or a negative error code
    // (payload type above 127, packet above the maximum size).
    int BuildPacket(const void* payload, std::size_t payloadBytes, std::uint8_t payloadType, bool marker);
    const std::uint8_t* GetPacket() const { return packet_.data(); }
    std::size_t GetPacketLength() const { return packetLengthBytes_; }

    // After a packet went out: the timestamp moves on by the step, the sequence number
    // only when the packet was not a repeat of the previous one.
    void PacketSent(std::uint32_t timestampIncrement, bool repeat);
    void IncrementTimestamp(std::uint32_t ticks) { timestamp_ += ticks; }

    std::uint32_t GetSSRC() const { return ssrc_; }
    std::uint16_t GetSequenceNumber() const { return sequenceNumber_; }
    // Timestamp the next packet will carry.
    std::uint32_t GetTimestamp() const { return timestamp_; }
    std::uint32_t GetPacketCount() const { return packetCount_; }
    std::uint32_t GetPayloadOctetCount() const { return payloadOctetCount_; }

private:
    std::size_t maximumPacketSizeBytes_;
    std::vector<std::uint8_t> packet_;
    std::size_t packetLengthBytes_ = 0;
    std::size_t lastPayloadBytes_ = 0;
    std::optional<std::uint8_t> defaultPayloadType_;
    std::optional<bool> defaultMarker_;
    std::optional<std::uint32_t> defaultTimestampIncrement_;
    std::uint32_t ssrc_;
    std::uint16_t sequenceNumber_;
    std::uint32_t timestamp_;
    std::uint32_t packetCount_ = 0;
    std::uint32_t payloadOctetCount_ = 0;
};

// A random 32-bit value from OpenSSL's generator (SSRCs, first sequence numbers and
// timestamps must not be predictable, RFC 3550 section 5.1).
std::uint32_t randomUint32();

}  // namespace halvero::rtp
