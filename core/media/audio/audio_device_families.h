#pragma once
// The two device families of the engine on Linux and the choice between them: the
// PulseAudio family when a PulseAudio server answers, the ALSA PCM family otherwise.
// Both number devices through the one shared enumeration. Either way each direction runs
// on its device's clock (the device-clock streams): blocks move when the device delivers
// or wants them, on the device's own thread, and only where no device paces (none usable,
// or one lost mid-call until it is back) on the engine's steady clock.

#include <memory>

#include "core/media/audio/device_capture.h"
#include "core/media/audio/device_play.h"

namespace OrvaLib {

// ALSA PCM: a period of one block, several periods, our own threads with blocking I/O.
class CMMAudioCapture : public CDeviceCapture {
public:
  explicit CMMAudioCapture(std::shared_ptr<const halvero::audio::AudioDeviceEnumerator> devices);
};
class CMMAudioPlay : public CDevicePlay {
public:
  explicit CMMAudioPlay(std::shared_ptr<const halvero::audio::AudioDeviceEnumerator> devices);
};

// PulseAudio: a capture ring read in whole blocks; playback kept ahead of the play position.
class CDirectSoundCap : public CDeviceCapture {
public:
  explicit CDirectSoundCap(std::shared_ptr<const halvero::audio::AudioDeviceEnumerator> devices);
};
class CDirectSoundPlay : public CDevicePlay {
public:
  explicit CDirectSoundPlay(std::shared_ptr<const halvero::audio::AudioDeviceEnumerator> devices);
};

}  // namespace OrvaLib
