/*
 * Turns one compressed speech packet at a time into 16-bit mono samples through libavcodec. The
 * constructor sets context_ last, once the codec is open and packet and frame exist, so a non-null
 * context_ marks the decoder as usable. Decode sends a packet in, drains the frames that come out
 * and appends the first channel of each to the caller's buffer.
 */
#include "core/media/audio/av_audio_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/media/common/av_codec_lock.h"

namespace OrvaLib {

namespace {

int16_t FloatToSample(float v) {
  // Clamped before scaling, so 1.5 gives 32767 instead of overflowing the 16-bit range; -1.0 gives
  // -32767.
  return static_cast<int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
}

// Copies the frame's first channel as 16-bit samples; the count copied.
int CopyMono(const AVFrame* frame, int16_t* pcm, int maxSamples) {
  const int n = std::min(frame->nb_samples, maxSamples);
  switch (frame->format) {
  case AV_SAMPLE_FMT_S16:
  case AV_SAMPLE_FMT_S16P: {
    const auto* in = reinterpret_cast<const int16_t*>(frame->extended_data[0]);
    // Interleaved samples lie channel by channel, so stereo reads indexes 0, 2, 4; a planar format
    // has the first channel alone in plane 0.
    const int stride = frame->format == AV_SAMPLE_FMT_S16 ? std::max(frame->ch_layout.nb_channels, 1) : 1;
    for (int i = 0; i < n; ++i) pcm[i] = in[i * stride];
    return n;
  }
  case AV_SAMPLE_FMT_FLT:
  case AV_SAMPLE_FMT_FLTP: {
    const auto* in = reinterpret_cast<const float*>(frame->extended_data[0]);
    const int stride = frame->format == AV_SAMPLE_FMT_FLT ? std::max(frame->ch_layout.nb_channels, 1) : 1;
    for (int i = 0; i < n; ++i) pcm[i] = FloatToSample(in[i * stride]);
    return n;
  }
  default:
    return 0;
  }
}

} // namespace

AvAudioDecoder::AvAudioDecoder(AVCodecID codecId, int blockAlignBytes) {
  const AVCodec* codec = avcodec_find_decoder(codecId);
  if (codec == nullptr) return;
  AVCodecContext* context = avcodec_alloc_context3(codec);
  if (context == nullptr) return;
  context->sample_rate = 8000;
  av_channel_layout_default(&context->ch_layout, 1);
  context->block_align = blockAlignBytes;
  if (AvCodecLock::Open(context, codec, nullptr) < 0) {
    AvCodecLock::Free(&context);
    return;
  }
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  if (packet_ == nullptr || frame_ == nullptr) {
    // context_ stays null here, so Decode returns 0; whichever of packet and frame was made waits
    // for the destructor.
    AvCodecLock::Free(&context);
    return;
  }
  context_ = context;
}

AvAudioDecoder::~AvAudioDecoder() {
  AvCodecLock::Free(&context_);
  av_packet_free(&packet_);
  av_frame_free(&frame_);
}

int AvAudioDecoder::Decode(const uint8_t* data, unsigned bytes, int16_t* pcm, int maxSamples) {
  if (context_ == nullptr || bytes == 0) return 0;
  // The packet gets its own padded copy: decoders may read past the end of the payload.
  if (av_new_packet(packet_, static_cast<int>(bytes)) < 0) return 0;
  std::memcpy(packet_->data, data, bytes);
  const int sent = avcodec_send_packet(context_, packet_);
  // The decoder holds its own reference to what it still needs, so ours goes back on success and
  // failure alike.
  av_packet_unref(packet_);
  if (sent < 0) return 0;
  int written = 0;
  // Drains every frame even when pcm is full, so none is left over for the next packet: with room
  // for 240, two frames of 160 give 160 and then 80 samples.
  while (avcodec_receive_frame(context_, frame_) >= 0) {
    written += CopyMono(frame_, pcm + written, maxSamples - written);
    av_frame_unref(frame_);
  }
  return written;
}

} // namespace OrvaLib
