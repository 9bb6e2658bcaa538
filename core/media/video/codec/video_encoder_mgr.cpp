/*
 * Creates an encoder for a codec number and forwards frames and quality changes to it under the
 * manager's lock. Open closes the old encoder first, so after a failure there is none and type()
 * answers kNoEncoderType. The route is owned elsewhere and handed to each new encoder, which lets
 * packet numbering continue across encoders.
 */
#include "core/media/video/codec/video_encoder_mgr.h"

#include "core/media/video/codec/video_encoder_h263.h"
#include "core/media/video/codec/video_encoder_x264.h"

CVideoEncoderMgr::~CVideoEncoderMgr() { Close(); }

int CVideoEncoderMgr::Open(const BitmapInfoHeader* format, int type) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    Close();
    std::unique_ptr<CVideoEncoder> encoder;
    switch (type) {
    // Same class as the RTP type below, but false selects whole frames without packets.
    case kVideoCodecH263: encoder = std::make_unique<CVideoEncoderH263P>(false); break;
    case kVideoCodecH263Rtp: encoder = std::make_unique<CVideoEncoderH263P>(true); break;
    case kVideoCodecH263PlusRtp: encoder = std::make_unique<CVideoEncoderH263Plus>(); break;
    case kVideoCodecH264: encoder = std::make_unique<CVideoEncoderX264>(); break;
    case kVideoCodecH264Rtp: encoder = std::make_unique<CVideoEncoderX264Rtp>(); break;
    case kVideoCodecH264RtpSingleNal: encoder = std::make_unique<CVideoEncoderX264Rtp>(true); break;
    default: return 0;
    }
    // The route has to be set before the encoder is opened.
    encoder->SetPacketRoute(route_);
    if (format == nullptr || encoder->Open(format) == 0) return 0;
    encoder_ = std::move(encoder);
    // Stored together with encoder_ after a successful open, so the two agree whenever the lock is
    // free.
    type_ = type;
    return 1;
}

int CVideoEncoderMgr::Encode(const std::uint8_t* frame, std::uint8_t* output, std::size_t outputCapacityBytes,
                             std::uint8_t* keyFrame) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!encoder_) return 0;
    return encoder_->Encode(frame, output, outputCapacityBytes, keyFrame);
}

int CVideoEncoderMgr::SetQuality(int a, int b, int c, float quality, int d, int e) {
    // Under the manager's lock so that a concurrent Close cannot delete the encoder.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!encoder_) return 0;
    return encoder_->SetQuality(a, b, c, quality, d, e);
}

void CVideoEncoderMgr::Close() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Holding the lock here means no Encode from another thread is still inside the encoder when
    // it is deleted.
    if (encoder_) encoder_->Close();
    encoder_.reset();
    type_ = kNoEncoderType;
}

int CVideoEncoderMgr::type() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return type_;
}
