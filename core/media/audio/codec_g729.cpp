/*
 * Puts bcg729's encoder and decoder channels behind the base class's frame hooks, one 80-sample,
 * 10-byte frame per call. If a channel could not be created, encoding returns -1 and decoding
 * gives 0 samples.
 */
#include "core/media/audio/codec_g729.h"

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

namespace OrvaLib {

namespace {
constexpr int kFrameSamples = 80;
constexpr int kFrameBytes = 10;
} // namespace

CCodecG729::CCodecG729()
    : CFramedAudioCodec(kFrameSamples, kFrameBytes), encoder_(initBcg729EncoderChannel(0)), decoder_(initBcg729DecoderChannel()) {}

CCodecG729::~CCodecG729() {
  if (encoder_ != nullptr) closeBcg729EncoderChannel(encoder_);
  if (decoder_ != nullptr) closeBcg729DecoderChannel(decoder_);
}

int CCodecG729::SetMode(int) { return 0; }

int CCodecG729::EncodeFrame(const int16_t* pcm, uint8_t* out, unsigned) {
  if (encoder_ == nullptr) return -1;
  uint8_t length = 0;
  bcg729Encoder(encoder_, pcm, out, &length);
  // With VAD off a voice frame is 10 bytes, so another length counts as a failed encode.
  return length == kFrameBytes ? kFrameBytes : -1;
}

int CCodecG729::DecodeFrame(const uint8_t* frame, unsigned, int16_t* pcm) {
  if (decoder_ == nullptr) return 0;
  // The three zeros mark the frame as not erased, not SID and not RFC 3389 comfort noise.
  bcg729Decoder(decoder_, frame, kFrameBytes, 0, 0, 0, pcm);
  return kFrameSamples;
}

} // namespace OrvaLib
