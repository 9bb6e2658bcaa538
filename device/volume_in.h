#pragma once
// The recording side of a capture device's mixer: the sources that have a capture volume,
// and the current one (the item the capture-source selector names, else the first).

#include <memory>
#include <string>
#include <vector>

#include "device/volume.h"
#include "platform/audio/alsa_mixer.h"
#include "platform/audio/audio_device_enumerator.h"

class CVolumeIn : public IVolume {
 public:
  CVolumeIn(const halvero::audio::AudioDeviceEnumerator& devices, const halvero::audio::MixerBackend& mixers)
      : devices_(devices), mixers_(mixers) {}

  // Opens the mixer of the wave-in device; false (everything closed) when there is none.
  bool Init(int waveInId);

  int Available() const override;
  int Steps() const override;
  int Minimum() const override { return Available() ? 0 : -1; }
  int Maximum() const override { return Available() ? kHostMaximum : -1; }
  int Get() const override;
  void Set(unsigned value) override;
  void Done() override;

  int CurrentSource() const { return current_; }

 private:
  struct Source {
    std::string shortName;
    bool hasVolume = false;
    VolumeRange range;
  };

  const Source* Current() const;

  const halvero::audio::AudioDeviceEnumerator& devices_;
  const halvero::audio::MixerBackend& mixers_;
  bool open_ = false;
  std::unique_ptr<halvero::audio::Mixer> mixer_;
  std::string muxControl_;  // the capture-source selector; empty when none
  std::vector<Source> sources_;
  int current_ = -1;
};
