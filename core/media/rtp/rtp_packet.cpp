/*
 * Checks a received datagram from front to back and copies it into a packet that keeps offsets
 * into its own bytes. Parse moves one offset over the fixed header, CSRC list and extension and
 * builds the object only after the last check, so GetCSRC and the accessors need not test lengths
 * again.
 */
#include "core/media/rtp/rtp_packet.h"

#include "core/media/rtp/byte_order.h"

namespace halvero::rtp {

std::unique_ptr<RTPPacket> RTPPacket::Parse(const std::uint8_t* data, std::size_t lengthBytes,
                                            const RTPIPv4Address& sender, Clock::time_point receiveTime) {
    if (data == nullptr || lengthBytes < kRtpFixedHeaderBytes) return nullptr;
    if ((data[0] >> 6) != kRtpVersion) return nullptr;
    // Payload types 72 to 76 with the marker set give the same byte values, so such RTP packets
    // are dropped too.
    if (data[1] >= 200 && data[1] <= 204) return nullptr;

    const bool hasPadding = (data[0] & 0x20) != 0;
    const bool hasExtension = (data[0] & 0x10) != 0;
    const int csrcCount = data[0] & 0x0f;

    std::size_t offset = kRtpFixedHeaderBytes + 4 * static_cast<std::size_t>(csrcCount);
    // Keeping offset at or below lengthBytes stops the unsigned subtractions further down from
    // wrapping.
    if (offset > lengthBytes) return nullptr;

    std::uint16_t extensionId = 0;
    std::size_t extensionOffset = 0;
    std::size_t extensionLengthBytes = 0;
    if (hasExtension) {
        if (lengthBytes - offset < 4) return nullptr;
        extensionId = readBig16(data + offset);
        // The field counts 32-bit words after the 4-byte extension header: a value of 2 means 8
        // bytes.
        extensionLengthBytes = 4 * static_cast<std::size_t>(readBig16(data + offset + 2));
        offset += 4;
        if (lengthBytes - offset < extensionLengthBytes) return nullptr;
        extensionOffset = offset;
        offset += extensionLengthBytes;
    }

    std::size_t paddingBytes = 0;
    if (hasPadding) {
        // The last byte counts itself, so 1 is the smallest valid padding.
        paddingBytes = data[lengthBytes - 1];
        if (paddingBytes == 0 || paddingBytes > lengthBytes - offset) return nullptr;
    }

    std::unique_ptr<RTPPacket> packet(new RTPPacket());
    packet->data_.assign(data, data + lengthBytes);
    packet->sender_ = sender;
    packet->receiveTime_ = receiveTime;
    packet->marker_ = (data[1] & 0x80) != 0;
    packet->payloadType_ = data[1] & 0x7f;
    packet->sequenceNumber_ = readBig16(data + 2);
    // Wrap-around cycles are not known here; SetExtendedSequenceNumber can add them later.
    packet->extendedSequenceNumber_ = packet->sequenceNumber_;
    packet->timestamp_ = readBig32(data + 4);
    packet->ssrc_ = readBig32(data + 8);
    packet->csrcCount_ = csrcCount;
    packet->hasExtension_ = hasExtension;
    packet->extensionId_ = extensionId;
    packet->extensionOffset_ = extensionOffset;
    packet->extensionLengthBytes_ = extensionLengthBytes;
    packet->payloadOffset_ = offset;
    packet->payloadLengthBytes_ = lengthBytes - offset - paddingBytes;
    return packet;
}

std::uint32_t RTPPacket::GetCSRC(int index) const {
    if (index < 0 || index >= csrcCount_) return 0;
    return readBig32(data_.data() + kRtpFixedHeaderBytes + 4 * static_cast<std::size_t>(index));
}

}  // namespace halvero::rtp
