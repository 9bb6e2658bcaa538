/*
 * Holds the telephone-event payload as its 4 wire bytes, so a parsed tone keeps exactly what was
 * received and the accessors decode it on demand.
 */
#include "core/media/rtp/dtmf_tone.h"

namespace halvero::rtp {

DTMFTone::DTMFTone(std::uint8_t event, bool end, std::uint16_t durationTicks) {
    bytes_[0] = event;
    // With the end bit this byte is 0x8A, without it 0x0A.
    bytes_[1] = static_cast<std::uint8_t>((end ? kEndBit : 0) | kVolume);
    // High byte first: 800 ticks (0x0320) go out as 0x03, 0x20.
    bytes_[2] = static_cast<std::uint8_t>(durationTicks >> 8);
    bytes_[3] = static_cast<std::uint8_t>(durationTicks);
}

std::optional<std::uint8_t> DTMFTone::eventForKey(char key) {
    if (key >= '0' && key <= '9') return static_cast<std::uint8_t>(key - '0');
    if (key == '*') return 10;
    if (key == '#') return 11;
    return std::nullopt;
}

std::optional<DTMFTone> DTMFTone::parse(const std::uint8_t* payload, std::size_t lengthBytes) {
    if (payload == nullptr || lengthBytes != kPayloadBytes) return std::nullopt;
    DTMFTone tone;
    for (std::size_t i = 0; i < kPayloadBytes; ++i) tone.bytes_[i] = payload[i];
    return tone;
}

}  // namespace halvero::rtp
