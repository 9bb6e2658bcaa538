/*
 * Encodes and decodes G.723.1 speech in frames of 240 samples, 30 ms at 8000 Hz, through
 * libavcodec. SetMode builds both directions, and each frame method reports failure while its side
 * is missing. Encoding runs at 6.3 kbit/s only, whereas the length of an incoming frame is read
 * from its own first byte, so rates may change from frame to frame.
 */
#include "core/media/audio/codec_g723.h"

#include <cstring>

#include "core/media/common/av_codec_lock.h"

namespace OrvaLib {

namespace {
constexpr int kFrameSamples = 240;
constexpr int kFrameBytes63 = 24;
constexpr int kBitRate63 = 6300;
// Frame length by the rate bits (the low two bits of the first byte): 6.3 kbit/s,
// 5.3 kbit/s, SID, untransmitted.
constexpr unsigned kFrameBytesByRate[4] = {24, 20, 4, 1};
} // namespace

CCodecG723::CCodecG723() : CFramedAudioCodec(kFrameSamples, kFrameBytes63) {}

CCodecG723::~CCodecG723() { CloseEncoder(); }

void CCodecG723::CloseEncoder() {
  AvCodecLock::Free(&encoder_);
  av_frame_free(&encodeFrame_);
  av_packet_free(&encodePacket_);
}

int CCodecG723::SetMode(int mode) {
  // Refused before anything is torn down, so a codec already set up stays as it was.
  if (mode != kMode63) return 0;
  CloseEncoder();
  decoder_.reset();
  SetFrame(kFrameSamples, kFrameBytes63);
  decoder_ = std::make_unique<AvAudioDecoder>(AV_CODEC_ID_G723_1, 0);

  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_G723_1);
  AVCodecContext* context = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
  // From here on a 0 concerns the encoder: decoder_ is already in place and is kept.
  if (context == nullptr) return 0;
  context->sample_rate = 8000;
  context->sample_fmt = AV_SAMPLE_FMT_S16;
  context->bit_rate = kBitRate63;
  av_channel_layout_default(&context->ch_layout, 1);
  if (AvCodecLock::Open(context, codec, nullptr) < 0) {
    AvCodecLock::Free(&context);
    return 0;
  }
  encoder_ = context;
  encodeFrame_ = av_frame_alloc();
  encodePacket_ = av_packet_alloc();
  if (encodeFrame_ == nullptr || encodePacket_ == nullptr) {
    CloseEncoder();
    return 0;
  }
  encodeFrame_->format = AV_SAMPLE_FMT_S16;
  encodeFrame_->sample_rate = 8000;
  encodeFrame_->nb_samples = kFrameSamples;
  av_channel_layout_default(&encodeFrame_->ch_layout, 1);
  // The buffer's size comes from the format, sample count and layout, so those are set first.
  if (av_frame_get_buffer(encodeFrame_, 0) < 0) {
    CloseEncoder();
    return 0;
  }
  return decoder_->IsOpen() ? 1 : 0;
}

int CCodecG723::EncodeFrame(const int16_t* pcm, uint8_t* out, unsigned capacityBytes) {
  // The encoder may still reference the previous frame's buffer; making it writable swaps in a
  // copy in that case, so the new samples don't overwrite it.
  if (encoder_ == nullptr || av_frame_make_writable(encodeFrame_) < 0) return -1;
  std::memcpy(encodeFrame_->data[0], pcm, kFrameSamples * sizeof(int16_t));
  if (avcodec_send_frame(encoder_, encodeFrame_) < 0) return -1;
  if (avcodec_receive_packet(encoder_, encodePacket_) < 0) return -1;
  int written = -1;
  // A packet too large for out is dropped whole, never cut, and -1 is returned.
  if (encodePacket_->size > 0 && static_cast<unsigned>(encodePacket_->size) <= capacityBytes) {
    std::memcpy(out, encodePacket_->data, encodePacket_->size);
    written = encodePacket_->size;
  }
  av_packet_unref(encodePacket_);
  return written;
}

unsigned CCodecG723::FrameBytesAt(const uint8_t* frame, unsigned remainingBytes) const {
  // The caller must offer at least one byte. A first byte ending in bits 10 means 4 bytes; with
  // only 3 remaining the result is 0.
  const unsigned n = kFrameBytesByRate[frame[0] & 0x3];
  return n <= remainingBytes ? n : 0;
}

int CCodecG723::DecodeFrame(const uint8_t* frame, unsigned frameBytes, int16_t* pcm) {
  if (!decoder_ || !decoder_->IsOpen()) return 0;
  // pcm needs room for 240 samples, whatever the frame's rate.
  return decoder_->Decode(frame, frameBytes, pcm, kFrameSamples);
}

} // namespace OrvaLib
