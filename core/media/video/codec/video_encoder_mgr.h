// Owns the capture object's one encoder and creates it by codec number.
//
// Thread: every operation may come from any thread; the manager's lock is held around
// create, encode, quality and close. Lock order: manager lock, then the encoder's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/media/video/codec/video_encoder.h"
#include "core/media/video/video_codec_type.h"
#include "platform/video/bitmap_info_header.h"

class CVideoEncoderMgr {
public:
    static constexpr int kNoEncoderType = 0xffff;

    // route: where the RTP encoders it creates send their packets (not owned, outlives
    // the manager); null sends nothing.
    explicit CVideoEncoderMgr(CVideoPacketRoute* route = nullptr) : route_(route) {}
    virtual ~CVideoEncoderMgr();
    CVideoEncoderMgr(const CVideoEncoderMgr&) = delete;
    CVideoEncoderMgr& operator=(const CVideoEncoderMgr&) = delete;

    // Closes the current encoder, creates the one for type (0 and 2 H.263, 4 H.263+,
    // 3 H.264 in RTP, 5 the same in single NAL unit packets, 1 H.264 whole frames) and
    // opens it; 1 on success, 0 otherwise (unknown type or failed open: then no encoder
    // is kept).
    int Open(const BitmapInfoHeader* format, int type);
    // 0 without an encoder, else the encoder's answer (see CVideoEncoder::Encode).
    int Encode(const std::uint8_t* frame, std::uint8_t* output, std::size_t outputCapacityBytes,
               std::uint8_t* keyFrame);
    // 0 without an encoder, else the encoder's answer.
    int SetQuality(int a, int b, int c, float quality, int d, int e);
    void Close();

    int type() const;

private:
    CVideoPacketRoute* const route_;
    mutable std::recursive_mutex lock_;
    std::unique_ptr<CVideoEncoder> encoder_;
    int type_ = kNoEncoderType;
};
