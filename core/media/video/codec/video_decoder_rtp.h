// The RTP decoders: H.263 (RFC 2190), H.263+ (RFC 4629) and H.264 (RFC 6184). Each
// collects payloads until the marker, then decodes the picture.
#pragma once

#include "core/media/video/codec/h263_depacketiser.h"
#include "core/media/video/codec/h264_depacketiser.h"
#include "core/media/video/codec/video_decoder_av.h"

class CVideoDecoderH263Base : public CVideoDecoderAv {
public:
    int Decode(const std::uint8_t* payload, int length, std::uint8_t* output, int* lengthInOut, int marker) override;

protected:
    explicit CVideoDecoderH263Base(halvero::video::H263PayloadFormat format);
    void OnOpened() override { depacketiser_.Reset(); }
    void OnClosed() override { depacketiser_.Reset(); }

private:
    halvero::video::H263Depacketiser depacketiser_;
};

class CVideoDecoderH263P : public CVideoDecoderH263Base {
public:
    CVideoDecoderH263P();
};

class CVideoDecoderH263Plus : public CVideoDecoderH263Base {
public:
    CVideoDecoderH263Plus();
};

class CVideoDecoderH264Rtp : public CVideoDecoderAv {
public:
    CVideoDecoderH264Rtp();
    int Decode(const std::uint8_t* payload, int length, std::uint8_t* output, int* lengthInOut, int marker) override;

protected:
    // The assembly is one per decoder and starts empty at every open and close.
    void OnOpened() override { depacketiser_.Reset(); }
    void OnClosed() override { depacketiser_.Reset(); }

private:
    halvero::video::H264Depacketiser depacketiser_;
};
