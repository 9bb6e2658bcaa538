#pragma once
// The codec interface of the audio engine and the factory that makes a codec for an
// engine payload type.
//
// Encoders take PCM in any amount and keep an incomplete frame inside the object until
// more arrives; decoders take whole frames (a trailing partial frame is ignored).
// Too small an output capacity gives 0 with the capacity set to 0 and consumes nothing.
// A frame whose decode fails writes nothing and is not counted.
//
// Thread: a codec is not locked; its owner uses it from one thread at a time.

#include <cstdint>

namespace OrvaLib {

class IAudioCodec {
public:
  virtual ~IAudioCodec() = default;
  // 1 when the codec took the mode, else 0.
  virtual int SetMode(int mode) = 0;
  // pcm: 16-bit PCM; *capacityBytes: room at out on entry, bytes written on return.
  virtual int Encode(const uint8_t* pcm, unsigned pcmBytes, uint8_t* out, unsigned* capacityBytes) = 0;
  // frames: whole frames; *capacityBytes: room at pcmOut on entry, PCM bytes written on return.
  virtual int Decode(const uint8_t* frames, unsigned bytes, uint8_t* pcmOut, unsigned* capacityBytes) = 0;
};

// The codec for an EnginePayloadType, or null for -1 and every number outside the table.
IAudioCodec* CreateAudioCodec(int payloadType);
// Deletes a codec made by CreateAudioCodec; null is allowed.
void DestroyAudioCodec(IAudioCodec* codec);

} // namespace OrvaLib
