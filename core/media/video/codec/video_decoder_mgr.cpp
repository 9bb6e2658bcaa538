/*
 * Creates a decoder for a codec number and forwards payloads to it under the manager's lock. The
 * manager keeps its own copy of the size listener, because decoders come and go: Open gives it to
 * each new decoder before opening it. Decode answers 0 until an Open has succeeded.
 */
#include "core/media/video/codec/video_decoder_mgr.h"

#include "core/media/video/codec/video_decoder_rtp.h"

void CVideoDecoder::SetFrameSizeListener(IVideoFrameSizeListener* listener) {
    // Waits for a running Decode, so the listener does not change in the middle of a picture.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    sizeListener_ = listener;
}

CVideoDecoderMgr::CVideoDecoderMgr(IVideoFrameSizeListener* sizeListener) : sizeListener_(sizeListener) {}

CVideoDecoderMgr::~CVideoDecoderMgr() { Close(); }

int CVideoDecoderMgr::Open(const BitmapInfoHeader* format, const BitmapInfoHeader* second, int type) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::unique_ptr<CVideoDecoder> decoder;
    switch (type) {
    case kVideoCodecH263:
    case kVideoCodecH263Rtp: decoder = std::make_unique<CVideoDecoderH263P>(); break;
    case kVideoCodecH263PlusRtp: decoder = std::make_unique<CVideoDecoderH263Plus>(); break;
    case kVideoCodecH264:
    case kVideoCodecH264Rtp:
    case kVideoCodecH264RtpSingleNal: decoder = std::make_unique<CVideoDecoderH264Rtp>(); break;
    default: return 0;
    }
    Close();
    decoder->SetFrameSizeListener(sizeListener_);
    // On failure the local pointer destroys the new decoder, and decoder_ stays empty after the
    // Close above.
    if (format == nullptr || decoder->Open(format, second) == 0) return 0;
    decoder_ = std::move(decoder);
    return 1;
}

int CVideoDecoderMgr::Decode(const std::uint8_t* payload, int length, std::uint8_t* output, int* lengthInOut,
                             int marker) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!decoder_) return 0;
    return decoder_->Decode(payload, length, output, lengthInOut, marker);
}

void CVideoDecoderMgr::Close() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (decoder_) decoder_->Close();
    decoder_.reset();
}

void CVideoDecoderMgr::SetFrameSizeListener(IVideoFrameSizeListener* listener) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    sizeListener_ = listener;
    // The current decoder gets the listener at once; later ones get it from sizeListener_ in Open.
    if (decoder_) decoder_->SetFrameSizeListener(listener);
}
