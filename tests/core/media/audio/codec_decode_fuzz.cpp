// Received payloads straight from the network into every decoder and through a
// jitter-buffer channel. The first byte picks the payload type, the rest is the payload.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/media/audio/audio_block.h"
#include "core/media/audio/audio_channel.h"
#include "core/media/audio/audio_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int kPayloadTypes[] = {ENGINE_PAYLOAD_PCM, ENGINE_PAYLOAD_PCMU, ENGINE_PAYLOAD_GSM,
                                      ENGINE_PAYLOAD_G723, ENGINE_PAYLOAD_PCMA, ENGINE_PAYLOAD_G729,
                                      ENGINE_PAYLOAD_ILBC_30MS, ENGINE_PAYLOAD_ILBC_20MS, ENGINE_PAYLOAD_SPEEX};
  if (size < 1) return 0;
  const int payloadType = kPayloadTypes[data[0] % (sizeof(kPayloadTypes) / sizeof(kPayloadTypes[0]))];
  const uint8_t* payload = data + 1;
  const unsigned bytes = static_cast<unsigned>(size - 1);

  if (OrvaLib::IAudioCodec* codec = OrvaLib::CreateAudioCodec(payloadType)) {
    // Exactly the room the capacity rule asks for at most: any write past it is a fault.
    std::vector<uint8_t> pcm(bytes * 2 * 240 / 4 + 2);
    unsigned capacity = static_cast<unsigned>(pcm.size());
    codec->Decode(payload, bytes, pcm.data(), &capacity);
    if (capacity > pcm.size()) __builtin_trap();
    OrvaLib::DestroyAudioCodec(codec);
  }

  // The same payload split into packets with made-up sequence numbers, then played.
  OrvaLib::CAudioChannel channel(payloadType, 8000, 60);
  size_t at = 0;
  uint16_t sequence = 0;
  while (at < bytes) {
    const size_t length = 1 + payload[at] % 64;
    sequence = static_cast<uint16_t>(sequence + (payload[at] & 0x80 ? 200 : 1) - (payload[at] & 0x40 ? 3 : 0));
    AudioBlock block;
    block.sequence = sequence;
    block.payloadType = payloadType;
    block.data = const_cast<uint8_t*>(payload + at);
    block.lengthBytes = static_cast<int32_t>(std::min(length, bytes - at));
    channel.PutPacket(&block);
    at += length;
  }
  std::vector<uint8_t> out(320);
  for (int i = 0; i < 70; ++i) channel.ReadPCM(out.data(), static_cast<int>(out.size()));
  return 0;
}
