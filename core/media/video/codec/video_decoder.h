// The decoders behind the play object (H.263, H.263+, H.264 from RTP payloads) and the
// capture source (MJPEG). Each writes RGB24 (blue, green, red) frames, top row first.
//
// Thread: Open, Decode and Close may come from different threads; each decoder holds its
// own (re-entrant) lock for the whole of each. The size listener is called inside
// Decode with that lock held.
#pragma once

#include <cstdint>
#include <mutex>

#include "core/media/video/video_frame_callbacks.h"
#include "platform/video/bitmap_info_header.h"

class CVideoDecoder {
public:
    virtual ~CVideoDecoder() = default;

    // 1 when the decoder is open for the format's size; second is not read.
    virtual int Open(const BitmapInfoHeader* format, const BitmapInfoHeader* second) = 0;
    // One payload with its RTP marker (MJPEG: one whole JPEG picture). lengthInOut holds
    // the output's room [bytes] on entry and the frame's length on a decoded frame. The
    // bytes written (width x height x 3), or 0 when no frame is ready, the frame does
    // not decode, it does not fit the room, or it is the first at a new size (then the
    // size listener is told and the frame is not shown).
    virtual int Decode(const std::uint8_t* payload, int length, std::uint8_t* output, int* lengthInOut,
                       int marker) = 0;
    virtual void Close() = 0;

    // Who hears of size changes; null for nobody. Thread: set before decoding starts.
    void SetFrameSizeListener(IVideoFrameSizeListener* listener);

protected:
    std::recursive_mutex lock_;
    IVideoFrameSizeListener* sizeListener_ = nullptr;
};
