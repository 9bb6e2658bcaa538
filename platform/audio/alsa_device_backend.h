#pragma once
// Device lists of ALSA: the PCM names its configuration hints at ("default", "null",
// "hw:CARD=..."...), each in the direction(s) it supports.

#include "platform/audio/audio_device_backend.h"

namespace halvero::audio {

class AlsaDeviceBackend : public AudioDeviceBackend {
 public:
  AudioBackendKind kind() const override { return AudioBackendKind::alsa; }
  std::vector<AudioDeviceEntry> devices(AudioDirection direction) const override;
};

}  // namespace halvero::audio
