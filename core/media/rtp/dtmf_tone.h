// The RFC 2833 telephone-event payload: event number, end bit, volume and duration in
// 4 bytes, network order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace halvero::rtp {

class DTMFTone {
public:
    static constexpr std::size_t kPayloadBytes = 4;
    static constexpr std::uint8_t kVolume = 10;
    static constexpr std::uint8_t kEndBit = 0x80;

    DTMFTone(std::uint8_t event, bool end, std::uint16_t durationTicks);
    virtual ~DTMFTone() = default;

    // '0'-'9' give 0-9, '*' 10, '#' 11; any other key nothing.
    static std::optional<std::uint8_t> eventForKey(char key);
    // A received payload of exactly 4 bytes; nothing otherwise.
    static std::optional<DTMFTone> parse(const std::uint8_t* payload, std::size_t lengthBytes);

    std::uint8_t event() const { return bytes_[0]; }
    bool end() const { return (bytes_[1] & kEndBit) != 0; }
    std::uint8_t volume() const { return bytes_[1] & 0x3F; }
    std::uint16_t durationTicks() const {
        return static_cast<std::uint16_t>((bytes_[2] << 8) | bytes_[3]);
    }
    const std::uint8_t* data() const { return bytes_.data(); }
    static constexpr std::size_t size() { return kPayloadBytes; }

private:
    DTMFTone() = default;
    std::array<std::uint8_t, kPayloadBytes> bytes_{};
};

}  // namespace halvero::rtp
