// What an audio channel needs from the adapter that owns it: the pool its send buffers
// come from and go back to, the engine hand-off for received audio, and the adapter's
// telephone-event payload number. The audio adapter implements it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace halvero::rtp {

// A send buffer of the owner's pool: up to kPacketBufferDataBytes of encoded audio, then
// the data length as a 32-bit int in host order in the last 4 bytes.
inline constexpr std::size_t PACKET_BUFFER_SIZE = 1028;
inline constexpr std::size_t kPacketBufferDataBytes = 1024;

class AudioChannelOwner {
public:
    virtual ~AudioChannelOwner() = default;

    // Thread: the channel's receiver thread. Audio for the engine: payloadType is the
    // engine's type (97/98 for iLBC by frame size), sequenceNumber the 16-bit RTP one.
    virtual void putReceivedPacket(int channelId, int payloadType, const std::uint8_t* payload,
                                   std::size_t lengthBytes, std::uint16_t sequenceNumber,
                                   const std::string& codecName) = 0;
    // Thread: the channel's sender thread, and the thread closing the channel. A buffer
    // taken from the pool goes back exactly once.
    virtual void returnPacketBuffer(std::uint8_t* buffer) = 0;
    // Thread: the channel's receiver thread; must not block. The adapter's configured
    // telephone-event payload number (101 unless set).
    virtual int telephoneEventPayload() const = 0;
};

}  // namespace halvero::rtp
