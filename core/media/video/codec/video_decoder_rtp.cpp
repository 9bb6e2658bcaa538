#include "core/media/video/codec/video_decoder_rtp.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

using halvero::video::H263PayloadFormat;

CVideoDecoderH263Base::CVideoDecoderH263Base(H263PayloadFormat format)
    : CVideoDecoderAv(AV_CODEC_ID_H263), depacketiser_(format) {}

int CVideoDecoderH263Base::Decode(const std::uint8_t* payload, int length, std::uint8_t* output, int* lengthInOut,
                                  int marker) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (length < 0) return 0;
    if (!depacketiser_.Put(payload, static_cast<std::size_t>(length), marker != 0)) return 0;
    return DecodePicture(depacketiser_.frame().data(), depacketiser_.frame().size(), output, lengthInOut, true);
}

CVideoDecoderH263P::CVideoDecoderH263P() : CVideoDecoderH263Base(H263PayloadFormat::kRfc2190) {}

CVideoDecoderH263Plus::CVideoDecoderH263Plus() : CVideoDecoderH263Base(H263PayloadFormat::kRfc4629) {}

CVideoDecoderH264Rtp::CVideoDecoderH264Rtp() : CVideoDecoderAv(AV_CODEC_ID_H264) {}

int CVideoDecoderH264Rtp::Decode(const std::uint8_t* payload, int length, std::uint8_t* output, int* lengthInOut,
                                 int marker) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (length < 0) return 0;
    if (!depacketiser_.Put(payload, static_cast<std::size_t>(length), marker != 0)) return 0;
    return DecodePicture(depacketiser_.frame().data(), depacketiser_.frame().size(), output, lengthInOut, true);
}
