#pragma once
// What the engine's capture and playback devices share: finding the backend's id for the
// host's device record, and numbering and stamping each block they hand over.
//
// Thread: a stamp is reset on the owner's thread before its device starts, then used only
// on the device's thread.

#include <optional>
#include <string>

#include "core/media/audio/audio_block.h"
#include "core/media/audio/audio_device_info.h"
#include "core/media/audio/monotonic_clock.h"
#include "platform/audio/audio_device_enumerator.h"

namespace OrvaLib {

// The backend id of the record's device; nothing when the record is missing or its index
// is out of the enumeration's range.
std::optional<std::string> FindBackendId(const halvero::audio::AudioDeviceEnumerator* devices,
                                         halvero::audio::AudioDirection direction,
                                         const AudioDeviceInfo* device);

class CBlockStamp {
public:
  explicit CBlockStamp(const IMonotonicClock& clock) : clock_(clock) {}
  // Counting starts again from 0 at every open.
  void Reset(int sampleRateHz) {
    sampleRateHz_ = sampleRateHz;
    sequence_ = 0;
  }
  AudioBlock Next(uint8_t* data, int lengthBytes) {
    AudioBlock block;
    block.sequence = sequence_++;
    block.timeMs = static_cast<uint32_t>(clock_.NowMs());
    block.flag = 0;
    block.payloadType = ENGINE_PAYLOAD_PCM;
    block.rateHz = sampleRateHz_;
    block.lengthBytes = lengthBytes;
    block.data = data;
    return block;
  }

private:
  const IMonotonicClock& clock_;
  int sampleRateHz_ = 0;
  int32_t sequence_ = 0;
};

}  // namespace OrvaLib
