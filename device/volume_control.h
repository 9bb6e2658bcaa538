#pragma once
// The volume operations of the device library: one recording and one playback line
// object, each opened, used and closed within one call; nothing is kept between calls.
//
// Thread: one call at a time, on the caller's thread.

#include "device/volume_in.h"
#include "device/volume_out.h"

class CVolumeControl {
 public:
  CVolumeControl(const halvero::audio::AudioDeviceEnumerator& devices, const halvero::audio::MixerBackend& mixers)
      : in_(devices, mixers), out_(devices, mixers) {}

  // The current recording source's volume, -1 when it cannot be read.
  int GetInputVolume(int waveInId);
  void SetInputVolume(int waveInId, int volume);

  // The mean of the wave and speakers lines; the one that can be read when only one can;
  // -1 when neither can.
  int GetOutputVolume(int waveOutId);
  // Both lines, each only when the value is within its range.
  void SetOutputVolume(int waveOutId, int volume);

 private:
  int ReadLine(int waveOutId, CVolumeOut::LineType line);
  void WriteLine(int waveOutId, CVolumeOut::LineType line, int volume);

  CVolumeIn in_;
  CVolumeOut out_;
};
