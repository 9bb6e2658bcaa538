#pragma once
// Speex narrowband on libspeex: 160-sample frames; the frame size in bytes and the
// quality follow the mode (a mode number or a bit rate).

#include <speex/speex_bits.h>

#include "core/media/audio/framed_audio_codec.h"

namespace OrvaLib {

class CCodecSpeex : public CFramedAudioCodec {
public:
  CCodecSpeex();
  ~CCodecSpeex() override;
  CCodecSpeex(const CCodecSpeex&) = delete;
  CCodecSpeex& operator=(const CCodecSpeex&) = delete;

  // Mode 0..10 or a bit rate in bit/s from the mode table; anything else sets
  // quality 3 and keeps the frame size. 1.
  int SetMode(int mode) override;

protected:
  int EncodeFrame(const int16_t* pcm, uint8_t* out, unsigned capacityBytes) override;
  int DecodeFrame(const uint8_t* frame, unsigned frameBytes, int16_t* pcm) override;

private:
  void* encoder_;
  void* decoder_;
  SpeexBits encodeBits_;
  SpeexBits decodeBits_;
};

} // namespace OrvaLib
