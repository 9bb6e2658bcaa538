/*
 * Turns packed BGR24 frames into H.264: libswscale converts a frame to I420 in planes_, x264
 * encodes it, and the NAL units are copied with their start codes into the caller's buffer. nals_
 * records where they lie there, and in RTP mode those records go to a packetiser whose packets
 * leave with the route's numbers. Open stores the format and OpenLocked builds the encoder and
 * converter from it, so SetQuality can rebuild both with a new quantiser. Open, Close, Encode and
 * SetQuality share one recursive lock.
 */
#include "core/media/video/codec/video_encoder_x264.h"

#include <algorithm>
#include <atomic>
#include <cstring>

extern "C" {
#include <stdint.h>
#include <libswscale/swscale.h>
#include <x264.h>
}

#include "core/media/video/codec/h264_packetiser.h"
#include "core/media/video/codec/h264_profile_level.h"

namespace {

// 9000 / 90000 is 0.1 s, so ten frames advance the RTP clock by one second.
constexpr std::uint32_t kTimestampStep = 9000;  // [1/90000 s] per frame

// Length of the Annex B start code at the front of a NAL unit, 4, 3 or 0 when there is none; the
// size is tested first so that a short unit is not read past its end.
std::size_t StartCodeBytes(const std::uint8_t* data, std::size_t sizeBytes) {
    if (sizeBytes >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1) return 4;
    if (sizeBytes >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) return 3;
    return 0;
}

}  // namespace

CVideoEncoderX264Base::CVideoEncoderX264Base(bool rtp, int keyFrameIntervalFrames, bool singleNalUnits)
    : rtp_(rtp), keyFrameIntervalFrames_(keyFrameIntervalFrames), singleNalUnits_(singleNalUnits) {}

CVideoEncoderX264Base::~CVideoEncoderX264Base() { Close(); }

// Closes first, so a null format or a refused one leaves the encoder closed. everOpened_ is set
// before the result is known: after a failed open, SetQuality still stores a value and answers 1.
int CVideoEncoderX264Base::Open(const BitmapInfoHeader* format) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    Close();
    if (format == nullptr) return 0;
    format_ = *format;
    everOpened_ = true;
    return OpenLocked();
}

// Builds the encoder and converter from format_ and quantiser_; the caller holds lock_ and has
// closed the old ones, since the pointers are overwritten here without being freed.
int CVideoEncoderX264Base::OpenLocked() {
    const int width = format_.width;
    // A negative height only marks the row order, so its magnitude is the picture height.
    const int height = format_.height < 0 ? -format_.height : format_.height;
    // I420 needs even sizes; x264 and libswscale refuse nothing smaller than a macroblock.
    if (width < 16 || height < 16 || width % 2 != 0 || height % 2 != 0 || width > 4096 || height > 4096) return 0;
    x264_param_t param;
    if (x264_param_default_preset(&param, "veryfast", "zerolatency") < 0) return 0;
    param.i_threads = 1;
    param.i_width = width;
    param.i_height = height;
    param.i_csp = X264_CSP_I420;
    param.vui.i_sar_width = 0;
    param.vui.i_sar_height = 0;
    param.i_fps_num = 30470;
    param.i_fps_den = 1000;
    param.i_keyint_max = keyFrameIntervalFrames_;
    param.i_bframe = 0;
    param.i_log_level = X264_LOG_NONE;
    param.analyse.b_psnr = 0;
    // Under constant quantiser the quality is set by i_qp_constant; x264 does not steer by the
    // bitrate below.
    param.rc.i_rc_method = X264_RC_CQP;
    param.rc.i_qp_constant = quantiser_;
    param.rc.i_bitrate = 500;
    param.rc.f_rate_tolerance = 1.0f;
    param.i_level_idc = halvero::video::H264LevelIdc(width, height);
    // Parameter sets before every key frame, so a receiver that lost them recovers there.
    param.b_repeat_headers = 1;
    // Start codes rather than length prefixes, which is what StartCodeBytes looks for in Encode.
    param.b_annexb = 1;
    // x264 counts its estimate of the NAL overhead in.
    if (singleNalUnits_) param.i_slice_max_size = static_cast<int>(halvero::video::kH264PacketLimitBytes);
    // Applied after the settings above because it restricts what they and the preset chose to what
    // baseline allows.
    if (x264_param_apply_profile(&param, "baseline") < 0) return 0;
    encoder_ = x264_encoder_open(&param);
    if (encoder_ == nullptr) return 0;
    // Input and output sizes are equal, so this context changes the pixel format without scaling.
    toI420_ = sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                             nullptr, nullptr, nullptr);
    if (toI420_ == nullptr) {
        Close();
        return 0;
    }
    // A full-size Y plane plus quarter-size U and V: 320 x 240 gives 76800 + 19200 + 19200 =
    // 115200 bytes.
    planes_.assign(static_cast<std::size_t>(width) * height * 3 / 2, 0);
    nals_.reserve(16);
    scratch_.reserve(halvero::video::kH264PacketLimitBytes);
    return 1;
}

// Can be called repeatedly, as both pointers are nulled. format_, quantiser_ and pts_ are kept,
// which lets SetQuality reopen with the same picture format. The lock is recursive because Open
// and SetQuality call this while holding it.
void CVideoEncoderX264Base::Close() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (encoder_ != nullptr) x264_encoder_close(encoder_);
    encoder_ = nullptr;
    sws_freeContext(toI420_);
    toI420_ = nullptr;
}

// Returns the bytes written to output, or 0 when no frame came out; in that case keyFrame is left
// unwritten.
int CVideoEncoderX264Base::Encode(const std::uint8_t* frame, std::uint8_t* output, std::size_t outputCapacityBytes,
                                  std::uint8_t* keyFrame) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Cleared before any early return, so lastFrameNals never shows an older frame's offsets after
    // a failed call.
    nals_.clear();
    if (encoder_ == nullptr || frame == nullptr || output == nullptr) return 0;
    const int width = format_.width;
    const int height = format_.height < 0 ? -format_.height : format_.height;
    x264_picture_t in;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    std::uint8_t* y = planes_.data();
    // The planes lie back to back in planes_: at 320 x 240, U starts at byte 76800 and V at 96000.
    std::uint8_t* u = y + static_cast<std::size_t>(width) * height;
    std::uint8_t* v = u + static_cast<std::size_t>(width / 2) * (height / 2);
    in.img.plane[0] = y;
    in.img.plane[1] = u;
    in.img.plane[2] = v;
    in.img.i_stride[0] = width;
    in.img.i_stride[1] = width / 2;
    in.img.i_stride[2] = width / 2;
    const std::uint8_t* source[1] = {frame};
    // Rows are read as exactly width x 3 bytes, with no padding between them.
    const int sourceStride[1] = {width * 3};
    sws_scale(toI420_, source, sourceStride, 0, height, in.img.plane, in.img.i_stride);
    in.i_type = X264_TYPE_AUTO;
    in.i_qpplus1 = 0;
    // Not reset on reopening, so the picture times keep rising across quality changes.
    in.i_pts = pts_++;
    x264_nal_t* nal = nullptr;
    int nalCount = 0;
    x264_picture_t out;
    const int frameBytes = x264_encoder_encode(encoder_, &nal, &nalCount, &in, &out);
    if (frameBytes <= 0 || nalCount <= 0) return 0;
    // A key frame at a fine quantiser can outgrow the room: drop it whole.
    if (static_cast<std::size_t>(frameBytes) > outputCapacityBytes) return 0;
    std::size_t used = 0;
    for (int i = 0; i < nalCount; ++i) {
        const std::size_t size = static_cast<std::size_t>(nal[i].i_payload);
        if (size == 0 || used + size > outputCapacityBytes) continue;
        std::memcpy(output + used, nal[i].p_payload, size);
        // The record skips the start code while the output keeps it: a 24-byte unit with a 4-byte
        // code at offset 0 is recorded as {4, 20}, and the next unit is copied to offset 24.
        const std::size_t code = StartCodeBytes(output + used, size);
        if (size > code) nals_.push_back({used + code, size - code});
        used += size;
    }
    const bool key = out.b_keyframe != 0 || out.i_type == X264_TYPE_IDR || out.i_type == X264_TYPE_I;
    if (keyFrame != nullptr) *keyFrame = key ? 1 : 0;
    if (rtp_ && route_ != nullptr) {
        std::vector<halvero::video::NalUnit> units;
        units.reserve(nals_.size());
        // The units point into output without a copy, so the buffer must stay untouched until
        // packetising is done.
        for (const NalRecord& r : nals_) units.push_back({output + r.offsetBytes, r.sizeBytes});
        VideoPacketHeader header;
        header.kind = kVideoPacketKind;
        header.syncFlag = key ? 1 : 0;
        // The route's numbers: a new encoder continues those of the one before it.
        CVideoPacketRoute& route = *route_;
        // fetch_add returns the value before the step: a fresh route stamps its first frame 9000
        // and the next 18000. It is taken once here, so all packets of a frame share it.
        header.timestamp = route.h264TimestampTicks.fetch_add(kTimestampStep);
        const auto send = [&](const std::uint8_t* payload, std::size_t sizeBytes, bool marker) {
            header.marker = marker ? 1 : 0;
            // Taken per packet, so the sequence runs on through the packets of a frame and into
            // the next frame.
            header.sequence = route.h264Sequence.fetch_add(1);
            header.length = static_cast<std::uint16_t>(sizeBytes);
            SendPacket(payload, header);
        };
        if (singleNalUnits_) {
            halvero::video::PacketiseH264SingleNalUnits(units, halvero::video::kH264PacketLimitBytes, send);
        } else {
            halvero::video::PacketiseH264(units, halvero::video::kH264PacketLimitBytes, scratch_, send);
        }
    }
    return static_cast<int>(used);
}

// The key frame interval is at most 10 frames; the initial quantiser of 33 replaces the base's 23
// before any Open can use it.
CVideoEncoderX264Rtp::CVideoEncoderX264Rtp(bool singleNalUnits) : CVideoEncoderX264Base(true, 10, singleNalUnits) {
    quantiser_ = static_cast<int>(kInitialQuality);
}

// The stored quantiser takes effect when an encoder is built, hence the close and reopen. If the
// reopening fails, the answer is 0 and the encoder stays closed.
int CVideoEncoderX264Rtp::SetQuality(int, int, int, float quality, int, int) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Written as a negation so that NaN is refused along with negative values.
    if (!(quality >= 0.0f)) return 0;
    // Baseline has no lossless mode, so quantiser 0 is not available.
    quantiser_ = std::clamp(static_cast<int>(quality), 1, 51);
    if (!isOpen()) return everOpened_ ? 1 : 0;
    Close();
    return OpenLocked();
}

CVideoEncoderX264::CVideoEncoderX264() : CVideoEncoderX264Base(false, 20) {}
