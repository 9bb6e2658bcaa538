/*
 * Encodes blue, green, red frames as H.263 and optionally sends the result as RTP payloads. Encode
 * converts a frame to YUV 4:2:0, codes it, copies the coded picture to the caller's output and
 * cuts the payloads from that copy. Open and SetQuality both build the codec through OpenLocked
 * from the stored size and bit rate. The picture number outlives a reopen, so timestamps carry on
 * after a quality change.
 */
#include "core/media/video/codec/video_encoder_h263.h"

#include <atomic>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "core/media/common/av_codec_lock.h"
#include "core/media/video/codec/h263_packetiser.h"

namespace {

// libavcodec starts a new GOB, with its start code, once a packet has grown past this.
constexpr int kGobPayloadBytes = 750;
constexpr std::uint32_t kTimestampStep = 9000;  // [1/90000 s] per picture

}  // namespace

CVideoEncoderH263::CVideoEncoderH263(Packets packets) : packets_(packets) {}

CVideoEncoderH263::~CVideoEncoderH263() { Close(); }

int CVideoEncoderH263::Open(const BitmapInfoHeader* format) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    Close();
    if (format == nullptr) return 0;
    width_ = format->width;
    height_ = format->height < 0 ? -format->height : format->height;
    return OpenLocked();
}

int CVideoEncoderH263::OpenLocked() {
    // Refuses sizes without an H.263 source format before anything is allocated.
    if (halvero::video::H263SourceFormat(width_, height_) == 0) return 0;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_H263);
    if (codec == nullptr) return 0;
    context_ = avcodec_alloc_context3(codec);
    picture_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (context_ == nullptr || picture_ == nullptr || packet_ == nullptr) {
        Close();
        return 0;
    }
    context_->max_b_frames = 0;
    context_->bit_rate = bitRate_;
    context_->bit_rate_tolerance = 2 * bitRate_;
    context_->width = width_;
    context_->height = height_;
    context_->time_base = AVRational{1, 15};
    context_->framerate = AVRational{15, 1};
    context_->pix_fmt = AV_PIX_FMT_YUV420P;
    context_->thread_count = 1;
    // Like the other settings here, this has to be in place before the codec is opened below.
    av_opt_set_int(context_->priv_data, "ps", kGobPayloadBytes, 0);
    picture_->format = AV_PIX_FMT_YUV420P;
    picture_->width = width_;
    picture_->height = height_;
    toYuv_ = sws_getContext(width_, height_, AV_PIX_FMT_BGR24, width_, height_, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                            nullptr, nullptr, nullptr);
    // av_frame_get_buffer sizes the planes from the format, width and height set just above.
    if (toYuv_ == nullptr || av_frame_get_buffer(picture_, 0) < 0 || AvCodecLock::Open(context_, codec, nullptr) < 0) {
        Close();
        return 0;
    }
    scratch_.reserve(halvero::video::kH263PacketLimitBytes);
    return 1;
}

void CVideoEncoderH263::Close() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    AvCodecLock::Free(&context_);
    av_frame_free(&picture_);
    av_packet_free(&packet_);
    sws_freeContext(toYuv_);
    toYuv_ = nullptr;
}

int CVideoEncoderH263::Encode(const std::uint8_t* frame, std::uint8_t* output, std::size_t outputCapacityBytes,
                              std::uint8_t* keyFrame) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (context_ == nullptr || frame == nullptr || output == nullptr) return 0;
    // The encoder may still hold a reference to the last picture's planes; this gives us our own
    // copy before they are overwritten.
    if (av_frame_make_writable(picture_) < 0) return 0;
    const std::uint8_t* source[1] = {frame};
    // Rows are read without padding between them: a 352 pixel row is 1056 bytes.
    const int sourceStride[1] = {width_ * 3};
    sws_scale(toYuv_, source, sourceStride, 0, height_, picture_->data, picture_->linesize);
    picture_->pts = pictureNumber_;
    if (avcodec_send_frame(context_, picture_) < 0) return 0;
    if (avcodec_receive_packet(context_, packet_) < 0) return 0;
    // Counted once a packet has come out, even if it is then dropped for lack of room. If picture
    // 3 is dropped, picture 4 still gets timestamp 4 x 9000 = 36,000, so the gap stays visible in
    // time.
    const std::int64_t number = pictureNumber_++;
    const std::size_t coded = static_cast<std::size_t>(packet_->size);
    const bool intra = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
    // A picture larger than the room is dropped whole rather than written past it.
    if (coded == 0 || coded > outputCapacityBytes) {
        av_packet_unref(packet_);
        return 0;
    }
    std::memcpy(output, packet_->data, coded);
    av_packet_unref(packet_);
    if (keyFrame != nullptr) *keyFrame = intra ? 1 : 0;

    VideoPacketHeader header;
    header.kind = kVideoPacketKind;
    header.syncFlag = 1;
    header.timestamp = static_cast<std::uint32_t>(number) * kTimestampStep;
    // The route's counter of this payload format: a new encoder continues its numbers.
    auto send = [this, &header](std::atomic<std::int32_t>& sequence) {
        // The header is shared by the picture's payloads: marker, sequence and length change for
        // each, the timestamp stays. It is captured by reference, so this callback must not be
        // called after Encode returns.
        return [this, &header, &sequence](const std::uint8_t* payload, std::size_t sizeBytes, bool marker) {
            header.marker = marker ? 1 : 0;
            header.sequence = sequence.fetch_add(1);
            header.length = static_cast<std::uint16_t>(sizeBytes);
            SendPacket(payload, header);
        };
    };
    // Must come before the calls below, which read the route's counters. With kNone neither branch
    // runs, and the coded picture is only returned.
    if (route_ == nullptr) return static_cast<int>(coded);
    if (packets_ == Packets::kRfc2190)
        halvero::video::PacketiseRfc2190(output, coded, width_, height_, intra, halvero::video::kH263PacketLimitBytes,
                                         scratch_, send(route_->h263Sequence));
    else if (packets_ == Packets::kRfc4629)
        halvero::video::PacketiseRfc4629(output, coded, halvero::video::kH263PacketLimitBytes, scratch_,
                                         send(route_->h263PlusSequence));
    return static_cast<int>(coded);
}

int CVideoEncoderH263::SetQuality(int, int, int, float quality, int, int) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Written as a negation so that NaN is refused too, along with zero and negative values.
    if (!(quality > 0.0f)) return 0;
    // Quality 33 gives 3,000,000 / 33 = 90,909 bit/s, the initial rate.
    bitRate_ = static_cast<int>(3000000.0f / quality);
    if (context_ == nullptr) return 1;
    // OpenLocked applies the bit rate while building a new context, so the codec is rebuilt at the
    // same size. The new stream starts with an intra picture; if reopening fails, the encoder
    // stays closed.
    Close();
    return OpenLocked();
}
