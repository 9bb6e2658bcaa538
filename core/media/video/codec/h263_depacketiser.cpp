/*
 * Rebuilds one H.263 picture in frame_ from successive RTP payloads. Put lets go of the previous
 * picture, passes the payload to the parser for the format chosen at construction, and at the
 * marker asks the buffer whether a picture is ready. The parsers strip the payload header and
 * restore what the sender split or left out: a byte shared by two packets in RFC 2190, two zero
 * bytes in RFC 4629.
 */
#include "core/media/video/codec/h263_depacketiser.h"

#include "core/media/video/codec/h263_packetiser.h"

namespace halvero::video {

H263Depacketiser::H263Depacketiser(H263PayloadFormat format, std::size_t frameCapBytes)
    : format_(format), frame_(frameCapBytes) {}

void H263Depacketiser::Reset() { frame_.Reset(); }

bool H263Depacketiser::PutRfc2190(const std::uint8_t* payload, std::size_t sizeBytes) {
    // F and P choose mode A (4 bytes), B (8) or C (12).
    const bool f = (payload[0] & 0x80) != 0;
    const bool p = (payload[0] & 0x40) != 0;
    const std::size_t headerBytes = !f ? 4 : (!p ? 8 : 12);
    if (sizeBytes <= headerBytes) return false;
    const unsigned sbit = (payload[0] >> 3) & 7;
    const unsigned ebit = payload[0] & 7;
    const std::uint8_t* data = payload + headerBytes;
    std::size_t dataBytes = sizeBytes - headerBytes;
    if (sbit != 0) {
        // The first byte's leading sbit bits belong to the previous packet's last byte.
        const std::uint8_t part = static_cast<std::uint8_t>(data[0] & (0xFF >> sbit));
        // With ebit 5 the earlier packet kept its last byte's top 3 bits (mask 0xE0); sbit 3 here
        // keeps the low 5 (0x1F), so the OR joins them into one byte.
        if (!frame_.empty() && !frame_.overflowed()) frame_.mutableBytes().back() |= part;
        else frame_.Append(&part, 1);
        ++data;
        --dataBytes;
    }
    const std::size_t before = frame_.size();
    frame_.Append(data, dataBytes);
    // Clears the low bits that the next packet supplies, so that its OR meets zeros. The size test
    // ensures that back() is a byte appended just above.
    if (ebit != 0 && !frame_.overflowed() && frame_.size() > before) {
        std::uint8_t& last = frame_.mutableBytes().back();
        last = static_cast<std::uint8_t>(last & (0xFF << ebit));
    }
    return true;
}

bool H263Depacketiser::PutRfc4629(const std::uint8_t* payload, std::size_t sizeBytes) {
    // Both fixed header bytes must be present before payload[1] is read below.
    if (sizeBytes < kRfc4629HeaderBytes) return false;
    const bool p = (payload[0] & 0x04) != 0;
    const bool v = (payload[0] & 0x02) != 0;
    // The extra header's length has six bits, split over two bytes. For 0x02 0x18, v is set and
    // plen is 3, so the data starts at byte 2 + 1 + 3 = 6.
    const std::size_t plen = (static_cast<std::size_t>(payload[0] & 0x01) << 5) | (payload[1] >> 3);
    const std::size_t headerBytes = 2 + (v ? 1 : 0) + plen;
    if (sizeBytes <= headerBytes) return false;
    if (p) {
        static constexpr std::uint8_t kZeros[2] = {0, 0};
        frame_.Append(kZeros, 2);
    }
    frame_.Append(payload + headerBytes, sizeBytes - headerBytes);
    return true;
}

bool H263Depacketiser::Put(const std::uint8_t* payload, std::size_t sizeBytes, bool marker) {
    frame_.BeginPacket();
    bool accepted = false;
    if (payload != nullptr && sizeBytes > 0)
        accepted = format_ == H263PayloadFormat::kRfc2190 ? PutRfc2190(payload, sizeBytes)
                                                          : PutRfc4629(payload, sizeBytes);
    if (!accepted) ++droppedPackets_;
    // A marker ends the picture even when its own packet was dropped; what was collected before it
    // is then handed out.
    return marker ? frame_.EndFrame() : false;
}

}  // namespace halvero::video
