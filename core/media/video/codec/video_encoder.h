// The encoders behind the capture object: each turns RGB24 frames into a coded stream
// and, for the RTP types, hands every RTP-ready payload to its capture object's packet
// route.
//
// Pictures: the frame's rows are taken in buffer order, the first stored row as the top
// of the picture; a frame of w x h is w x h x 3 bytes, blue, green, red.
//
// Thread: Open, Encode, SetQuality and Close may be called from different threads; each
// encoder serialises them with its own (re-entrant) lock. The packet sink is called on
// the thread that calls Encode, inside it, with the encoder's lock held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "core/media/video/codec/video_packet_route.h"
#include "core/media/video/video_frame_callbacks.h"
#include "core/media/video/video_packet_header.h"
#include "platform/video/bitmap_info_header.h"

class CVideoEncoder {
public:
    virtual ~CVideoEncoder() = default;

    // Encodes one frame into output (room for outputCapacityBytes); keyFrame receives 1
    // for an intra picture. The bytes written; 0 when nothing was encoded, when the
    // encoder is closed, or when the coded frame did not fit the room (then nothing is
    // sent either).
    virtual int Encode(const std::uint8_t* frame, std::uint8_t* output, std::size_t outputCapacityBytes,
                       std::uint8_t* keyFrame) = 0;
    virtual void Close() = 0;
    // 1 when the encoder is open for the format's size, 0 otherwise.
    virtual int Open(const BitmapInfoHeader* format) = 0;
    // Only quality is read (smaller is better); see each encoder. The base answers 0.
    virtual int SetQuality(int, int, int, float quality, int, int);

    // Where RTP payloads go and the numbers they take (not owned; it outlives the
    // encoder). Set before Open; without one an RTP encoder still encodes but sends
    // nothing.
    void SetPacketRoute(CVideoPacketRoute* route) { route_ = route; }

protected:
    // Sends one payload along the route, when there is one.
    void SendPacket(const std::uint8_t* payload, const VideoPacketHeader& header);

    std::recursive_mutex lock_;
    CVideoPacketRoute* route_ = nullptr;
};
