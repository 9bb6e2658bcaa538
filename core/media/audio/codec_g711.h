#pragma once
// G.711 u-law and A-law by table: one byte per sample, no frames, nothing buffered.

#include <cstdint>

#include "core/media/audio/audio_codec.h"

namespace OrvaLib {

class CCodecG711 : public IAudioCodec {
public:
  enum class Law { kMu, kA };

  explicit CCodecG711(Law law);

  // The law is fixed at creation: does nothing, 0.
  int SetMode(int mode) override;
  int Encode(const uint8_t* pcm, unsigned pcmBytes, uint8_t* out, unsigned* capacityBytes) override;
  int Decode(const uint8_t* frames, unsigned bytes, uint8_t* pcmOut, unsigned* capacityBytes) override;

  // The tables behind the codec: the code of a sample and the sample of a code.
  static uint8_t EncodeSample(Law law, int16_t sample);
  static int16_t DecodeSample(Law law, uint8_t code);

private:
  const uint8_t* encodeTable_; // 16,384 codes, indexed by the sample's upper 14 bits
  const int16_t* decodeTable_; // 256 samples
};

} // namespace OrvaLib
