#pragma once
// G.723.1 on libavcodec's g723_1 encoder and decoder, in 240-sample (30 ms) frames.
// libavcodec encodes only the 6.3 kbit/s rate, so every frame we send is a 24-byte
// 6.3 kbit/s frame. The decoder reads each frame's rate bits and so also takes
// 5.3 kbit/s (20-byte) frames and 4-byte SID frames, mixed in any order.

#include <memory>

#include "core/media/audio/av_audio_decoder.h"
#include "core/media/audio/framed_audio_codec.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace OrvaLib {

class CCodecG723 : public CFramedAudioCodec {
public:
  static constexpr int kMode63 = 6400; // 6.3 kbit/s, 24-byte frames
  static constexpr int kMode53 = 5300; // 5.3 kbit/s, 20-byte frames (received only)

  CCodecG723();
  ~CCodecG723() override;
  CCodecG723(const CCodecG723&) = delete;
  CCodecG723& operator=(const CCodecG723&) = delete;

  // 6400 (re)opens encoder and decoder: 1 when both open. Any other mode, 5300
  // included (the encoder cannot send it), gives 0 and changes nothing.
  int SetMode(int mode) override;

protected:
  int EncodeFrame(const int16_t* pcm, uint8_t* out, unsigned capacityBytes) override;
  int DecodeFrame(const uint8_t* frame, unsigned frameBytes, int16_t* pcm) override;
  unsigned FrameBytesAt(const uint8_t* frame, unsigned remainingBytes) const override;

private:
  void CloseEncoder();

  AVCodecContext* encoder_ = nullptr;
  AVFrame* encodeFrame_ = nullptr;
  AVPacket* encodePacket_ = nullptr;
  std::unique_ptr<AvAudioDecoder> decoder_;
};

} // namespace OrvaLib
