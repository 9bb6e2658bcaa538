// What a video channel needs from the adapter that owns it: the engine's hand-off for
// received packets and the engine's encoder and decoder choice. The video adapter
// implements it.
#pragma once

#include <cstdint>

#include "core/media/video/video_packet_header.h"

namespace halvero::rtp {

class VideoChannelOwner {
public:
    virtual ~VideoChannelOwner() = default;

    // Thread: the channel's receiver thread, with the session's data access held. One
    // received packet while the channel receives; the owner drops it unless its remote
    // view runs, else depacketises, decodes and draws it on this thread.
    virtual void putReceivedVideoPacket(const std::uint8_t* payload, const VideoPacketHeader& header) = 0;
    // Thread: the thread switching the channel, with no lock of the channel held.
    // type: a VideoCodecType.
    virtual void selectEncoderType(int type) = 0;
    virtual void selectDecoderType(int type) = 0;
};

}  // namespace halvero::rtp
