#pragma once
// The part that every frame-based codec shares: an encoder that collects PCM into whole
// frames across calls, a decoder that walks whole frames, and the capacity rules of
// both. A derived class only codes one frame.

#include <cstdint>

#include "core/media/audio/audio_codec.h"

namespace OrvaLib {

class CFramedAudioCodec : public IAudioCodec {
public:
  // The longest frame any codec uses (G.723.1 at 30 ms).
  static constexpr int kMaxFrameSamples = 240;

  int Encode(const uint8_t* pcm, unsigned pcmBytes, uint8_t* out, unsigned* capacityBytes) override;
  int Decode(const uint8_t* frames, unsigned bytes, uint8_t* pcmOut, unsigned* capacityBytes) override;

protected:
  CFramedAudioCodec(int frameSamples, int frameBytes);

  // Codes one full frame of frameSamples() samples into out (room: capacityBytes, at
  // least frameBytes()); the bytes written, or -1 when the codec fails.
  virtual int EncodeFrame(const int16_t* pcm, uint8_t* out, unsigned capacityBytes) = 0;
  // Decodes one frame of frameBytes bytes into pcm (room for kMaxFrameSamples); the
  // samples written, 0 when the frame could not be decoded.
  virtual int DecodeFrame(const uint8_t* frame, unsigned frameBytes, int16_t* pcm) = 0;
  // The length of the frame that starts at frame (remainingBytes > 0), 0 when no whole
  // frame is left. Fixed-size codecs keep the default.
  virtual unsigned FrameBytesAt(const uint8_t* frame, unsigned remainingBytes) const;

  void SetFrame(int frameSamples, int frameBytes);
  void DropBufferedSamples() { bufferedSamples_ = 0; }
  int frameSamples() const { return frameSamples_; }
  int frameBytes() const { return frameBytes_; }

private:
  int frameSamples_;
  int frameBytes_;
  int16_t frame_[kMaxFrameSamples] = {};
  int bufferedSamples_ = 0;
};

} // namespace OrvaLib
