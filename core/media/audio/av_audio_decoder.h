#pragma once
// One libavcodec audio decoder for mono 8000 Hz speech codecs: a packet in, 16-bit PCM out.

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace OrvaLib {

// Thread: not locked; one thread at a time. Open and close go through AvCodecLock.
class AvAudioDecoder {
public:
  // blockAlignBytes: the frame size for decoders that take it from the container (iLBC); 0 otherwise.
  AvAudioDecoder(AVCodecID codecId, int blockAlignBytes);
  ~AvAudioDecoder();
  AvAudioDecoder(const AvAudioDecoder&) = delete;
  AvAudioDecoder& operator=(const AvAudioDecoder&) = delete;

  bool IsOpen() const { return context_ != nullptr; }
  // Decodes one packet; the samples written to pcm (at most maxSamples), 0 on failure.
  int Decode(const uint8_t* data, unsigned bytes, int16_t* pcm, int maxSamples);

private:
  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
};

} // namespace OrvaLib
