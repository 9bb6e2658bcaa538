// Where the RTP encoders of one capture object send their packets, and the numbers those
// packets carry. Each capture object owns one, so two captures in one process (two cores
// in a test) each send their own pictures; within one route a new encoder continues the
// numbers and the clock of the one before it.
//
// Thread: SetSink from any thread; Send on the encoding thread, inside Encode. Send holds
// the route's lock while the sink runs, so once SetSink returns the old sink and user
// value are never called again. The counters are atomic.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/media/video/callback_record.h"
#include "core/media/video/video_frame_callbacks.h"
#include "core/media/video/video_packet_header.h"

class CVideoPacketRoute {
public:
    static constexpr std::uint32_t kFirstH264TimestampTicks = 9000;

    // Null sink: packets go nowhere.
    void SetSink(void* user, VideoPacketSink sink) { sink_.Set(user, sink); }
    void Send(const std::uint8_t* payload, const VideoPacketHeader& header) { sink_.Call(payload, &header); }

    // Packet sequence numbers, one counter per payload format, and the H.264 frame clock
    // [1/90000 s]; never reset.
    std::atomic<std::int32_t> h263Sequence{0};
    std::atomic<std::int32_t> h263PlusSequence{0};
    std::atomic<std::int32_t> h264Sequence{0};
    std::atomic<std::uint32_t> h264TimestampTicks{kFirstH264TimestampTicks};

private:
    CCallbackRecord<void*, VideoPacketSink> sink_;
};
