#pragma once
// The block record that every stage of the audio engine passes around, and the
// payload-type numbers that select the engine's codecs.

#include <cstdint>

#include "platform/audio/audio_stream.h"

// One block of audio between engine stages. It never owns its data: whoever made the
// block owns the bytes. All PCM in the engine is 16-bit signed little-endian mono.
struct AudioBlock {
  int32_t sequence = 0;     // device block counter from 0 at each open; the RTP sequence number for received blocks
  uint32_t timeMs = 0;      // monotonic milliseconds when the block was captured or requested
  int32_t flag = 0;         // 0 in every block the engine makes
  int64_t timeUs = 0;       // steady microseconds of the first sample; 0: not known
  int64_t deviceSample = -1;  // the block's place in its device's stream, in samples (kDeviceSample*)
  int32_t skippedSamples = 0; // sound the device lost just before this block, in samples: its RTP timestamp moves on by them
  int32_t payloadType = -1; // an EnginePayloadType; -1 = 16-bit PCM
  int32_t rateHz = 8000;
  int32_t lengthBytes = 0;  // bytes at data (for an output block: its capacity on entry)
  uint8_t* data = nullptr;
};

// A block's deviceSample: the position of its first sample in its device's stream, counted
// from open with the sound the device lost or played of its own, or one of these.
inline constexpr int64_t kDeviceSampleNotCounted = -1;  // the device does not count its samples
inline constexpr int64_t kDeviceSamplePutIn = -2;       // silence put in for a late device

// The engine's codec numbers (OrvaLib::CreateAudioCodec makes the codec for each).
// Any other number has no codec: the bytes pass unchanged, stamped with that number.
enum EnginePayloadType : int32_t {
  ENGINE_PAYLOAD_PCM = -1,       // 16-bit PCM passes unchanged
  ENGINE_PAYLOAD_PCMU = 0,       // G.711 u-law
  ENGINE_PAYLOAD_GSM = 3,        // GSM 06.10
  ENGINE_PAYLOAD_G723 = 4,       // G.723.1 (sends 6.3 kbit/s frames)
  ENGINE_PAYLOAD_PCMA = 8,       // G.711 A-law
  ENGINE_PAYLOAD_G729 = 18,      // G.729
  ENGINE_PAYLOAD_ILBC_30MS = 97, // iLBC, 30 ms frames
  ENGINE_PAYLOAD_ILBC_20MS = 98, // iLBC, 20 ms frames
  ENGINE_PAYLOAD_SPEEX = 99,     // Speex narrowband, mode 10
};

// The engine's PCM format.
inline constexpr int kEngineSampleRateHz = 8000;
inline constexpr int kEngineBlockMs = halvero::audio::kStreamBlockMs;
inline constexpr int kEngineBlockSamples = kEngineSampleRateHz / 1000 * kEngineBlockMs;  // 160
inline constexpr int kEngineBlockBytes = kEngineBlockSamples * 2;
