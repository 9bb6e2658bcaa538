#pragma once
// iLBC (RFC 3951): decoding on libavcodec's ilbc decoder, encoding on our own
// IlbcEncoder. When the encoder cannot code a frame, Encode fails: PCM is never sent
// under the iLBC payload type.

#include <memory>

#include "core/media/audio/av_audio_decoder.h"
#include "core/media/audio/framed_audio_codec.h"

namespace OrvaLib {

class IlbcEncoder;

class CCodeciLBC : public CFramedAudioCodec {
public:
  CCodeciLBC();
  ~CCodeciLBC() override;
  CCodeciLBC(const CCodeciLBC&) = delete;
  CCodeciLBC& operator=(const CCodeciLBC&) = delete;

  // 20 or 30 (ms): new encoder and decoder for that frame length; 1 when both exist.
  // Any other value: 0, nothing changes.
  int SetMode(int modeMs) override;

protected:
  int EncodeFrame(const int16_t* pcm, uint8_t* out, unsigned capacityBytes) override;
  int DecodeFrame(const uint8_t* frame, unsigned frameBytes, int16_t* pcm) override;

private:
  std::unique_ptr<IlbcEncoder> encoder_;
  std::unique_ptr<AvAudioDecoder> decoder_;
};

} // namespace OrvaLib
