#pragma once
// Makes a sound device the system's preferred one for its direction, the device other
// programs use by default.
//
// Thread: called on the device library caller's thread; may block for a bounded time.

#include "platform/audio/audio_device.h"

class PreferredDevice {
 public:
  virtual ~PreferredDevice() = default;
  // The result is not reported: the host has no use for it.
  virtual void Set(halvero::audio::AudioDirection direction, const halvero::audio::AudioDeviceEntry& device) = 0;
};

// ALSA has no system-wide preferred device: nothing to do.
class NoPreferredDevice : public PreferredDevice {
 public:
  void Set(halvero::audio::AudioDirection, const halvero::audio::AudioDeviceEntry&) override {}
};
