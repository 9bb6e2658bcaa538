// libavcodec's H.263 encoder: the whole picture is coded, then cut into RTP payloads at
// its GOB start codes (RFC 2190 for CVideoEncoderH263P, RFC 4629 for
// CVideoEncoderH263Plus).
#pragma once

#include <cstdint>
#include <vector>

#include "core/media/video/codec/video_encoder.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

class CVideoEncoderH263 : public CVideoEncoder {
public:
    enum class Packets { kNone, kRfc2190, kRfc4629 };

    static constexpr int kInitialBitRate = 90909;  // [bit/s]: quality 33

    explicit CVideoEncoderH263(Packets packets);
    ~CVideoEncoderH263() override;

    int Encode(const std::uint8_t* frame, std::uint8_t* output, std::size_t outputCapacityBytes,
               std::uint8_t* keyFrame) override;
    void Close() override;
    // Only the sizes H.263 has (128x96, QCIF, CIF, 4CIF, 16CIF) open.
    int Open(const BitmapInfoHeader* format) override;
    // Bit rate = 3,000,000 / quality [bit/s]; an open encoder is reopened with it (its
    // answer), a closed one keeps it for the next open (1).
    int SetQuality(int, int, int, float quality, int, int) override;

    int bitRate() const { return bitRate_; }

private:
    int OpenLocked();

    const Packets packets_;
    int bitRate_ = kInitialBitRate;
    int width_ = 352;
    int height_ = 288;
    AVCodecContext* context_ = nullptr;
    AVFrame* picture_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* toYuv_ = nullptr;
    std::int64_t pictureNumber_ = 0;
    std::vector<std::uint8_t> scratch_;
};

// H.263 in RFC 2190 mode A payloads (type 2), or whole frames without packets (type 0).
class CVideoEncoderH263P : public CVideoEncoderH263 {
public:
    explicit CVideoEncoderH263P(bool rtp = true) : CVideoEncoderH263(rtp ? Packets::kRfc2190 : Packets::kNone) {}
};

// H.263 in RFC 4629 payloads (type 4).
class CVideoEncoderH263Plus : public CVideoEncoderH263 {
public:
    CVideoEncoderH263Plus() : CVideoEncoderH263(Packets::kRfc4629) {}
};
