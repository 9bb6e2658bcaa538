// The libavcodec part every decoder shares: open and close through the process-wide
// codec lock, decode one whole coded picture, convert it from its own pixel format to
// RGB24 (top row first).
#pragma once

#include <cstdint>
#include <vector>

#include "core/media/video/codec/video_decoder.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

class CVideoDecoderAv : public CVideoDecoder {
public:
    ~CVideoDecoderAv() override;
    int Open(const BitmapInfoHeader* format, const BitmapInfoHeader* second) override;
    void Close() override;

protected:
    // codecId: libavcodec's AVCodecID.
    explicit CVideoDecoderAv(int codecId);
    int OpenSizeLocked(int widthPixels, int heightPixels);
    // Decodes one picture. With reportSizeChanges the decoded-picture rule applies (a
    // new size is remembered and reported, answer 0); otherwise the picture is scaled to
    // the opened size. The bytes written, or 0.
    int DecodePicture(const std::uint8_t* data, std::size_t sizeBytes, std::uint8_t* output, int* lengthInOut,
                      bool reportSizeChanges);
    // One RTP payload into the depacketiser; at a finished frame, DecodePicture with
    // the decoded-picture rule. Under the decoder's lock.
    template <class Depacketiser>
    int DecodePayload(Depacketiser& depacketiser, const std::uint8_t* payload, int length, std::uint8_t* output,
                      int* lengthInOut, int marker) {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (length < 0) return 0;
        if (!depacketiser.Put(payload, static_cast<std::size_t>(length), marker != 0)) return 0;
        return DecodePicture(depacketiser.frame().data(), depacketiser.frame().size(), output, lengthInOut, true);
    }
    virtual void OnOpened() {}
    virtual void OnClosed() {}

    int width_ = 0;
    int height_ = 0;

private:
    const int codecId_;
    AVCodecContext* context_ = nullptr;
    AVFrame* picture_ = nullptr;
    AVFrame* spare_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* toRgb_ = nullptr;
    std::vector<std::uint8_t> padded_;  // the input with libavcodec's zero padding
};
