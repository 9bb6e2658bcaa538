#pragma once
// G.729 on bcg729: 80 samples (10 ms) <-> 10 bytes, no VAD (every frame is a voice frame).

#include "core/media/audio/framed_audio_codec.h"

struct bcg729EncoderChannelContextStruct_struct;
struct bcg729DecoderChannelContextStruct_struct;

namespace OrvaLib {

class CCodecG729 : public CFramedAudioCodec {
public:
  CCodecG729();
  ~CCodecG729() override;
  CCodecG729(const CCodecG729&) = delete;
  CCodecG729& operator=(const CCodecG729&) = delete;

  int SetMode(int mode) override; // no modes: 0

protected:
  int EncodeFrame(const int16_t* pcm, uint8_t* out, unsigned capacityBytes) override;
  int DecodeFrame(const uint8_t* frame, unsigned frameBytes, int16_t* pcm) override;

private:
  bcg729EncoderChannelContextStruct_struct* encoder_;
  bcg729DecoderChannelContextStruct_struct* decoder_;
};

} // namespace OrvaLib
