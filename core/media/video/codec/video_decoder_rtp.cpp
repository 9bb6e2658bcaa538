/*
 * Binds each RTP payload format to a libavcodec decoder and a depacketiser. Decode passes both to
 * DecodePayload, which takes the lock, answers 0 until the depacketiser reports a finished frame,
 * and then decodes it.
 */
#include "core/media/video/codec/video_decoder_rtp.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

using halvero::video::H263PayloadFormat;

// Both H.263 formats use the same codec; the format only changes how the depacketiser reads
// payloads.
CVideoDecoderH263Base::CVideoDecoderH263Base(H263PayloadFormat format)
    : CVideoDecoderAv(AV_CODEC_ID_H263), depacketiser_(format) {}

int CVideoDecoderH263Base::Decode(const std::uint8_t* payload, int length, std::uint8_t* output, int* lengthInOut,
                                  int marker) {
    return DecodePayload(depacketiser_, payload, length, output, lengthInOut, marker);
}

CVideoDecoderH263P::CVideoDecoderH263P() : CVideoDecoderH263Base(H263PayloadFormat::kRfc2190) {}

CVideoDecoderH263Plus::CVideoDecoderH263Plus() : CVideoDecoderH263Base(H263PayloadFormat::kRfc4629) {}

CVideoDecoderH264Rtp::CVideoDecoderH264Rtp() : CVideoDecoderAv(AV_CODEC_ID_H264) {}

int CVideoDecoderH264Rtp::Decode(const std::uint8_t* payload, int length, std::uint8_t* output, int* lengthInOut,
                                 int marker) {
    return DecodePayload(depacketiser_, payload, length, output, lengthInOut, marker);
}
