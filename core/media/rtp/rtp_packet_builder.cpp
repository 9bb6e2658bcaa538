/*
 * Writes RTP packets into one reused buffer and keeps the counters that go into their headers.
 * BuildPacket reads the sequence number and timestamp without changing them; PacketSent moves them
 * on, so it has to follow a successful send and come before the next build.
 */
#include "core/media/rtp/rtp_packet_builder.h"

#include <cstring>
#include <random>

#include <openssl/rand.h>

#include "core/media/rtp/byte_order.h"
#include "core/media/rtp/rtp_errors.h"
#include "core/media/rtp/rtp_packet.h"

namespace halvero::rtp {

std::uint32_t randomUint32() {
    std::uint32_t value = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) {
        value = std::random_device{}();
    }
    return value;
}

RTPPacketBuilder::RTPPacketBuilder(std::size_t maximumPacketSizeBytes)
    : maximumPacketSizeBytes_(maximumPacketSizeBytes),
      packet_(maximumPacketSizeBytes),
      ssrc_(randomUint32()),
      sequenceNumber_(static_cast<std::uint16_t>(randomUint32())),
      timestamp_(randomUint32()) {}

void RTPPacketBuilder::SetMaximumPacketSize(std::size_t bytes) {
    maximumPacketSizeBytes_ = bytes;
    // This discards a packet built earlier, so GetPacketLength is 0 until the next BuildPacket.
    packet_.assign(bytes, 0);
    packetLengthBytes_ = 0;
}

int RTPPacketBuilder::BuildPacket(const void* payload, std::size_t payloadBytes, std::uint8_t payloadType,
                                  bool marker) {
    if (payloadType > 127) return kErrBadPayloadType;
    // The unsigned subtraction needs a maximum of at least 12; RTPSession refuses sizes below 600.
    if (payloadBytes > maximumPacketSizeBytes_ - kRtpFixedHeaderBytes) return kErrDataExceedsMaxSize;
    if (payloadBytes > 0 && payload == nullptr) return kErrInvalidPacket;
    std::uint8_t* out = packet_.data();
    // Gives 0x80: version 2 with no padding, extension or CSRC entries.
    out[0] = kRtpVersion << 6;
    out[1] = static_cast<std::uint8_t>((marker ? 0x80 : 0) | payloadType);
    writeBig16(out + 2, sequenceNumber_);
    writeBig32(out + 4, timestamp_);
    writeBig32(out + 8, ssrc_);
    if (payloadBytes > 0) std::memcpy(out + kRtpFixedHeaderBytes, payload, payloadBytes);
    packetLengthBytes_ = kRtpFixedHeaderBytes + payloadBytes;
    lastPayloadBytes_ = payloadBytes;
    return 0;
}

void RTPPacketBuilder::PacketSent(std::uint32_t timestampIncrement, bool repeat) {
    // The counter has 16 bits, so 65535 is followed by 0. A repeat keeps its number but still adds
    // to both counts below.
    if (!repeat) ++sequenceNumber_;
    timestamp_ += timestampIncrement;
    ++packetCount_;
    payloadOctetCount_ += static_cast<std::uint32_t>(lastPayloadBytes_);
}

}  // namespace halvero::rtp
