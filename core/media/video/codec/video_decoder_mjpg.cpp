/*
 * Decodes single JPEG pictures through the shared libavcodec base, with no depacketiser, since
 * each call brings a whole picture.
 */
#include "core/media/video/codec/video_decoder_mjpg.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

CVideoDecoderMJPG::CVideoDecoderMJPG() : CVideoDecoderAv(AV_CODEC_ID_MJPEG) {}

int CVideoDecoderMJPG::OpenSize(int widthPixels, int heightPixels) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // OpenSizeLocked overwrites the codec pointers, so the old objects must be freed first.
    Close();
    return OpenSizeLocked(widthPixels, heightPixels);
}

int CVideoDecoderMJPG::Decode(const std::uint8_t* payload, int length, std::uint8_t* output, int* lengthInOut, int) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (payload == nullptr || length <= 0) return 0;
    // With false, a picture of another size is scaled to the opened one instead of being reported.
    return DecodePicture(payload, static_cast<std::size_t>(length), output, lengthInOut, false);
}
