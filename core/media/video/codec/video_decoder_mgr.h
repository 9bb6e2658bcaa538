// Owns the play object's one decoder and creates it by codec number.
//
// Thread: Open and Close come from the adapter's threads, Decode from the receiver
// thread; the manager's lock is held around each. Lock order: manager lock, then the
// decoder's lock; the size listener is called with both held.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "core/media/video/codec/video_decoder.h"
#include "core/media/video/video_codec_type.h"
#include "core/media/video/video_frame_callbacks.h"
#include "platform/video/bitmap_info_header.h"

class CVideoDecoderMgr {
public:
    explicit CVideoDecoderMgr(IVideoFrameSizeListener* sizeListener = nullptr);
    virtual ~CVideoDecoderMgr();
    CVideoDecoderMgr(const CVideoDecoderMgr&) = delete;
    CVideoDecoderMgr& operator=(const CVideoDecoderMgr&) = delete;

    // Creates the decoder for type (0 and 2 H.263 RFC 2190, 4 H.263+ RFC 4629, 1 and 3
    // H.264 RFC 6184), replacing the current one, and opens it; 1 on success, 0 for any
    // other type or a failed open (then no decoder is kept).
    int Open(const BitmapInfoHeader* format, const BitmapInfoHeader* second, int type);
    // 0 without a decoder, else the decoder's answer (see CVideoDecoder::Decode).
    int Decode(const std::uint8_t* payload, int length, std::uint8_t* output, int* lengthInOut, int marker);
    void Close();

    void SetFrameSizeListener(IVideoFrameSizeListener* listener);

private:
    std::recursive_mutex lock_;
    std::unique_ptr<CVideoDecoder> decoder_;
    IVideoFrameSizeListener* sizeListener_ = nullptr;
};
