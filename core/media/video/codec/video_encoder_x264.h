// x264 behind the H.264 types: constant quantiser, zero-latency tune, baseline profile,
// fed I420 converted by libswscale. CVideoEncoderX264Rtp sends each frame's NAL units as
// RFC 6184 payloads; CVideoEncoderX264 answers whole Annex B frames.
#pragma once

#include <cstdint>
#include <vector>

#include "core/media/video/codec/video_encoder.h"

struct SwsContext;
typedef struct x264_t x264_t;

class CVideoEncoderX264Base : public CVideoEncoder {
public:
    ~CVideoEncoderX264Base() override;

    int Encode(const std::uint8_t* frame, std::uint8_t* output, std::size_t outputCapacityBytes,
               std::uint8_t* keyFrame) override;
    void Close() override;
    int Open(const BitmapInfoHeader* format) override;

    // One NAL unit of the last frame, without its start code, in the output buffer.
    struct NalRecord {
        std::size_t offsetBytes;
        std::size_t sizeBytes;
    };
    const std::vector<NalRecord>& lastFrameNals() const { return nals_; }

protected:
    CVideoEncoderX264Base(bool rtp, int keyFrameIntervalFrames, bool singleNalUnits = false);
    int OpenLocked();
    bool isOpen() const { return encoder_ != nullptr; }

    const bool rtp_;
    const int keyFrameIntervalFrames_;
    // Packetization mode 0: every slice fits one packet and goes alone.
    const bool singleNalUnits_;
    int quantiser_ = 23;
    bool everOpened_ = false;
    BitmapInfoHeader format_{};

private:
    x264_t* encoder_ = nullptr;
    SwsContext* toI420_ = nullptr;
    std::vector<std::uint8_t> planes_;  // the I420 input picture
    std::vector<NalRecord> nals_;
    std::vector<std::uint8_t> scratch_;
    std::int64_t pts_ = 0;
};

// H.264 in RTP (type 3; type 5 with singleNalUnits).
class CVideoEncoderX264Rtp : public CVideoEncoderX264Base {
public:
    static constexpr float kInitialQuality = 33.0f;
    explicit CVideoEncoderX264Rtp(bool singleNalUnits = false);
    // Quantiser = quality's integer part (clamped to 1..51); an open encoder is reopened
    // with its format (its answer); a closed one answers 1, or 0 when never opened.
    int SetQuality(int, int, int, float quality, int, int) override;
};

// H.264 whole frames (type 1): quality changes are ignored.
class CVideoEncoderX264 : public CVideoEncoderX264Base {
public:
    CVideoEncoderX264();
    int SetQuality(int, int, int, float, int, int) override { return 1; }
};
