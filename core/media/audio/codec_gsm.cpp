/*
 * Runs libgsm one frame at a time, 160 samples to 33 bytes and back. A state that could not be
 * created makes encoding return -1 and decoding give 0 samples.
 */
#include "core/media/audio/codec_gsm.h"

extern "C" {
#include <gsm.h>
}

namespace OrvaLib {

namespace {
constexpr int kFrameSamples = 160;
constexpr int kFrameBytes = 33;
} // namespace

// Separate states: libgsm keeps encoder and decoder history in one object.
CCodecGSM::CCodecGSM() : CFramedAudioCodec(kFrameSamples, kFrameBytes), encoder_(gsm_create()), decoder_(gsm_create()) {}

CCodecGSM::~CCodecGSM() {
  if (encoder_ != nullptr) gsm_destroy(encoder_);
  if (decoder_ != nullptr) gsm_destroy(decoder_);
}

int CCodecGSM::SetMode(int) { return 0; }

int CCodecGSM::EncodeFrame(const int16_t* pcm, uint8_t* out, unsigned) {
  if (encoder_ == nullptr) return -1;
  gsm_signal frame[kFrameSamples];
  // libgsm takes non-const input pointers, so the caller's const samples are copied first.
  for (int i = 0; i < kFrameSamples; ++i) frame[i] = pcm[i];
  gsm_encode(encoder_, frame, out);
  return kFrameBytes;
}

int CCodecGSM::DecodeFrame(const uint8_t* frame, unsigned, int16_t* pcm) {
  if (decoder_ == nullptr) return 0;
  gsm_byte bytes[kFrameBytes];
  for (int i = 0; i < kFrameBytes; ++i) bytes[i] = frame[i];
  gsm_signal out[kFrameSamples];
  // libgsm rejects a frame whose leading four-bit signature is wrong; pcm is then left unwritten.
  if (gsm_decode(decoder_, bytes, out) != 0) return 0;
  for (int i = 0; i < kFrameSamples; ++i) pcm[i] = out[i];
  return kFrameSamples;
}

} // namespace OrvaLib
