#pragma once
// Where the device lists come from: PulseAudio, ALSA or, in tests, a fixed list.
//
// Thread: implementations keep no state between calls and may be used from any thread.

#include <vector>

#include "platform/audio/audio_device.h"

namespace halvero::audio {

class AudioDeviceBackend {
 public:
  virtual ~AudioDeviceBackend() = default;
  virtual AudioBackendKind kind() const = 0;
  // The devices of one direction in the backend's own stable order; empty on failure.
  virtual std::vector<AudioDeviceEntry> devices(AudioDirection direction) const = 0;
};

}  // namespace halvero::audio
