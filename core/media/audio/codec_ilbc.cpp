/*
 * Codes iLBC in 20 ms (160 samples, 38 bytes) or 30 ms (240 samples, 50 bytes) frames. The
 * constructor sets only the 20 ms sizes: until SetMode has created the codecs, encoding returns -1
 * and decoding gives 0 samples.
 */
#include "core/media/audio/codec_ilbc.h"

#include "core/media/audio/ilbc/ilbc_encoder.h"

namespace OrvaLib {

namespace {
constexpr int kFrameSamples20 = 160;
constexpr int kFrameBytes20 = 38;
constexpr int kFrameSamples30 = 240;
constexpr int kFrameBytes30 = 50;
} // namespace

CCodeciLBC::CCodeciLBC() : CFramedAudioCodec(kFrameSamples20, kFrameBytes20) {}

// Defined here because unique_ptr needs the complete IlbcEncoder to delete it, and the header only
// declares it.
CCodeciLBC::~CCodeciLBC() = default;

int CCodeciLBC::SetMode(int modeMs) {
  if (modeMs != 20 && modeMs != 30) return 0;
  encoder_.reset();
  decoder_.reset();
  const int frameBytes = modeMs == 20 ? kFrameBytes20 : kFrameBytes30;
  SetFrame(modeMs == 20 ? kFrameSamples20 : kFrameSamples30, frameBytes);
  encoder_ = std::make_unique<IlbcEncoder>(modeMs);
  // libavcodec's decoder picks the frame mode from the block size; it has no switch
  // for the RFC's optional enhancer.
  decoder_ = std::make_unique<AvAudioDecoder>(AV_CODEC_ID_ILBC, frameBytes);
  // On 0 the new frame size and encoder stay in place; only decoding is unavailable.
  return decoder_->IsOpen() ? 1 : 0;
}

int CCodeciLBC::EncodeFrame(const int16_t* pcm, uint8_t* out, unsigned) {
  if (!encoder_ || !encoder_->encode(pcm, out)) return -1;
  return frameBytes();
}

int CCodeciLBC::DecodeFrame(const uint8_t* frame, unsigned frameBytes, int16_t* pcm) {
  if (!decoder_ || !decoder_->IsOpen()) return 0;
  return decoder_->Decode(frame, frameBytes, pcm, this->frameSamples());
}

} // namespace OrvaLib
