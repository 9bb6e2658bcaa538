#pragma once
// The one device enumeration of the program. The core's audio engine and the device
// library both number devices through it, so an index the user picked in the device
// library opens the same device in the engine.
//
// The sound system is chosen once, at construction: PulseAudio when a server answers,
// ALSA otherwise. The lists themselves are read again on every call, so a device plugged
// in later shows up; indexes are positions in the backend's order.
//
// Thread: const operations may be called from any thread (the backend keeps no state).

#include <memory>
#include <optional>
#include <vector>

#include "platform/audio/audio_device_backend.h"

namespace halvero::audio {

class AudioDeviceEnumerator {
 public:
  // The system's sound system (see chooseSystemBackend).
  AudioDeviceEnumerator();
  // A given backend; tests pass a fake one.
  explicit AudioDeviceEnumerator(std::shared_ptr<const AudioDeviceBackend> backend);

  AudioBackendKind kind() const;
  std::vector<AudioDeviceEntry> devices(AudioDirection direction) const;
  int count(AudioDirection direction) const;
  // The device at a host-given index; nothing when the index is out of range.
  std::optional<AudioDeviceEntry> device(AudioDirection direction, int index) const;

 private:
  std::shared_ptr<const AudioDeviceBackend> backend_;
};

// PulseAudio when a server answers within a short bounded wait, ALSA otherwise. Never
// starts a server itself.
std::shared_ptr<const AudioDeviceBackend> chooseSystemBackend();

}  // namespace halvero::audio
