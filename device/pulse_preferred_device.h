#pragma once
// The preferred device on PulseAudio: the server's default source (capture) or sink
// (playback), set through a short-lived connection with a bounded wait.

#include "device/preferred_device.h"

class PulsePreferredDevice : public PreferredDevice {
 public:
  explicit PulsePreferredDevice(int waitMs = 1500) : waitMs_(waitMs) {}
  void Set(halvero::audio::AudioDirection direction, const halvero::audio::AudioDeviceEntry& device) override;

 private:
  int waitMs_;
};
