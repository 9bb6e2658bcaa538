/*
 * Turns coded pictures into packed blue, green, red rows, with libavcodec decoding and libswscale
 * converting. Opening closes what was open and then builds the codec objects in OpenSizeLocked;
 * DecodePicture needs them and answers 0 without a context. width_ and height_ link the two:
 * opening sets them, and a reported size change replaces them. OpenSizeLocked and DecodePicture
 * take no lock themselves, so their callers hold lock_.
 */
#include "core/media/video/codec/video_decoder_av.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "core/media/common/av_codec_lock.h"

namespace {

constexpr int kMaxSidePixels = 8192;

}  // namespace

CVideoDecoderAv::CVideoDecoderAv(int codecId) : codecId_(codecId) {}

// By now the derived part is destroyed, so Close reaches this class's empty OnClosed, not an
// override that would touch a dead depacketiser.
CVideoDecoderAv::~CVideoDecoderAv() { Close(); }

int CVideoDecoderAv::Open(const BitmapInfoHeader* format, const BitmapInfoHeader*) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    Close();
    if (format == nullptr) return 0;
    // A negative height marks the row order in a bitmap header; the decoder needs its magnitude,
    // so -288 opens as 288.
    return OpenSizeLocked(format->width, format->height < 0 ? -format->height : format->height);
}

int CVideoDecoderAv::OpenSizeLocked(int widthPixels, int heightPixels) {
    if (widthPixels <= 0 || heightPixels <= 0 || widthPixels > kMaxSidePixels || heightPixels > kMaxSidePixels)
        return 0;
    const AVCodec* codec = avcodec_find_decoder(static_cast<AVCodecID>(codecId_));
    if (codec == nullptr) return 0;
    context_ = avcodec_alloc_context3(codec);
    picture_ = av_frame_alloc();
    spare_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (context_ == nullptr || picture_ == nullptr || spare_ == nullptr || packet_ == nullptr) {
        Close();
        return 0;
    }
    context_->width = widthPixels;
    context_->height = heightPixels;
    context_->thread_count = 1;
    // Show each picture as soon as it is decoded; our streams have no reordering.
    context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (AvCodecLock::Open(context_, codec, nullptr) < 0) {
        Close();
        return 0;
    }
    width_ = widthPixels;
    height_ = heightPixels;
    // The hook runs last, when the codec is open and the size is set; a failed open never reaches
    // it.
    OnOpened();
    return 1;
}

void CVideoDecoderAv::Close() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    AvCodecLock::Free(&context_);
    av_frame_free(&picture_);
    av_frame_free(&spare_);
    av_packet_free(&packet_);
    sws_freeContext(toRgb_);
    // sws_freeContext takes the pointer by value, unlike the av_*_free calls above, so it is
    // cleared here; a stale one would be handed to sws_getCachedContext later.
    toRgb_ = nullptr;
    OnClosed();
}

int CVideoDecoderAv::DecodePicture(const std::uint8_t* data, std::size_t sizeBytes, std::uint8_t* output,
                                   int* lengthInOut, bool reportSizeChanges) {
    if (context_ == nullptr || data == nullptr || sizeBytes == 0 || sizeBytes > INT32_MAX / 2) return 0;
    // libavcodec may read past the end of its input, so the data is copied into a buffer with
    // zeroed padding behind it.
    padded_.resize(sizeBytes + AV_INPUT_BUFFER_PADDING_SIZE);
    std::memcpy(padded_.data(), data, sizeBytes);
    std::memset(padded_.data() + sizeBytes, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    packet_->data = padded_.data();
    packet_->size = static_cast<int>(sizeBytes);
    const int sent = avcodec_send_packet(context_, packet_);
    // The packet only borrows padded_, which may move at the next resize, so the pointer is not
    // left in it.
    packet_->data = nullptr;
    packet_->size = 0;
    if (sent < 0) return 0;
    bool decoded = false;
    // Only the newest picture is shown when one packet yields several.
    while (avcodec_receive_frame(context_, spare_) >= 0) {
        // av_frame_move_ref overwrites its target without releasing it, so the older picture must
        // be unreferenced first.
        av_frame_unref(picture_);
        av_frame_move_ref(picture_, spare_);
        decoded = true;
    }
    if (!decoded || picture_->data[0] == nullptr) return 0;
    const int sourceWidth = picture_->width;
    const int sourceHeight = picture_->height;
    if (sourceWidth <= 0 || sourceHeight <= 0) return 0;
    // Opened at 176x144, a first 352x288 picture is reported and answered with 0; the next one
    // matches and needs 352 x 288 x 3 = 304,128 bytes of room.
    if (reportSizeChanges && (sourceWidth != width_ || sourceHeight != height_)) {
        width_ = sourceWidth;
        height_ = sourceHeight;
        if (sizeListener_ != nullptr) sizeListener_->OnFrameSizeChanged(width_, height_);
        return 0;
    }
    const std::int64_t frameBytes = static_cast<std::int64_t>(width_) * height_ * 3;
    if (lengthInOut == nullptr || output == nullptr || frameBytes > *lengthInOut) return 0;
    // The converter is reused while sizes and pixel format stay the same and rebuilt when one
    // changes.
    toRgb_ = sws_getCachedContext(toRgb_, sourceWidth, sourceHeight, static_cast<AVPixelFormat>(picture_->format),
                                  width_, height_, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (toRgb_ == nullptr) return 0;
    std::uint8_t* target[1] = {output};
    const int targetStride[1] = {width_ * 3};
    sws_scale(toRgb_, picture_->data, picture_->linesize, 0, sourceHeight, target, targetStride);
    *lengthInOut = static_cast<int>(frameBytes);
    return static_cast<int>(frameBytes);
}
