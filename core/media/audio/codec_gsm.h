#pragma once
// GSM 06.10 full rate on libgsm: 160 samples (20 ms) <-> 33 bytes.

#include "core/media/audio/framed_audio_codec.h"

struct gsm_state;

namespace OrvaLib {

class CCodecGSM : public CFramedAudioCodec {
public:
  CCodecGSM();
  ~CCodecGSM() override;
  CCodecGSM(const CCodecGSM&) = delete;
  CCodecGSM& operator=(const CCodecGSM&) = delete;

  int SetMode(int mode) override; // no modes: 0

protected:
  int EncodeFrame(const int16_t* pcm, uint8_t* out, unsigned capacityBytes) override;
  int DecodeFrame(const uint8_t* frame, unsigned frameBytes, int16_t* pcm) override;

private:
  gsm_state* encoder_;
  gsm_state* decoder_;
};

} // namespace OrvaLib
