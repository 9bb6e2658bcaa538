#pragma once
// Device lists of a running PulseAudio server: its sources (monitors of sinks left out,
// they are not microphones) and its sinks, in the server's index order.

#include <memory>
#include <string>

#include "platform/audio/audio_device_backend.h"

namespace halvero::audio {

class PulseDeviceBackend : public AudioDeviceBackend {
 public:
  AudioBackendKind kind() const override { return AudioBackendKind::pulseAudio; }
  std::vector<AudioDeviceEntry> devices(AudioDirection direction) const override;
};

// True when a PulseAudio server accepts a connection within the wait. Never autospawns.
bool pulseServerAnswers(int waitMs = 1500);

}  // namespace halvero::audio
