#pragma once
// One playback line of an output device's mixer: the "wave" line (the PCM stream) or the
// speakers line (the master volume).

#include <memory>
#include <string>

#include "device/volume.h"
#include "platform/audio/alsa_mixer.h"
#include "platform/audio/audio_device_enumerator.h"

class CVolumeOut : public IVolume {
 public:
  // The two lines the host's output volume is made of (the Windows mixer's component
  // types, kept as the names of the lines).
  enum LineType : unsigned { kWaveOutLine = 0x1008, kSpeakersLine = 4 };

  CVolumeOut(const halvero::audio::AudioDeviceEnumerator& devices, const halvero::audio::MixerBackend& mixers)
      : devices_(devices), mixers_(mixers) {}

  // Opens the line of the wave-out device; false (everything closed) when the device,
  // its mixer or the line's volume control cannot be found.
  bool Init(int waveOutId, LineType line);

  int Available() const override { return open_ && available_ ? 1 : 0; }
  int Steps() const override { return Available() ? range_.Steps() : 0; }
  int Minimum() const override { return Available() ? 0 : -1; }
  int Maximum() const override { return Available() ? kHostMaximum : -1; }
  int Get() const override;
  void Set(unsigned value) override;
  void Done() override;

 private:
  const halvero::audio::AudioDeviceEnumerator& devices_;
  const halvero::audio::MixerBackend& mixers_;
  bool open_ = false;
  std::unique_ptr<halvero::audio::Mixer> mixer_;
  std::string control_;
  bool available_ = false;
  VolumeRange range_;
};
