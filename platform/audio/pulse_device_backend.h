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

// The sample rate of a source or sink (empty name: the server's default one) [Hz]; 0 when
// the server does not tell within the wait. Never autospawns.
int pulseDeviceRateHz(AudioDirection direction, const std::string& name, int waitMs = 1500);

// True when a PulseAudio server accepts a connection within the wait. Never autospawns.
bool pulseServerAnswers(int waitMs = 1500);

}  // namespace halvero::audio
