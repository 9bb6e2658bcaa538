#include "core/media/audio/audio_device_families.h"

#include "platform/audio/alsa_pcm_capture.h"
#include "platform/audio/alsa_pcm_playback.h"
#include "platform/audio/device_clock_capture.h"
#include "platform/audio/device_clock_playback.h"
#include "platform/audio/pulse_capture.h"
#include "platform/audio/pulse_playback.h"

namespace OrvaLib {

using halvero::audio::AudioDeviceEnumerator;

CMMAudioCapture::CMMAudioCapture(std::shared_ptr<const AudioDeviceEnumerator> devices)
    : CDeviceCapture(std::make_unique<halvero::audio::DeviceClockCapture>(std::make_unique<halvero::audio::AlsaPcmCapture>()), std::move(devices)) {}

CMMAudioPlay::CMMAudioPlay(std::shared_ptr<const AudioDeviceEnumerator> devices)
    : CDevicePlay(std::make_unique<halvero::audio::DeviceClockPlayback>(std::make_unique<halvero::audio::AlsaPcmPlayback>()), std::move(devices)) {}

CDirectSoundCap::CDirectSoundCap(std::shared_ptr<const AudioDeviceEnumerator> devices)
    : CDeviceCapture(std::make_unique<halvero::audio::DeviceClockCapture>(std::make_unique<halvero::audio::PulseCapture>()), std::move(devices)) {}

CDirectSoundPlay::CDirectSoundPlay(std::shared_ptr<const AudioDeviceEnumerator> devices)
    : CDevicePlay(std::make_unique<halvero::audio::DeviceClockPlayback>(std::make_unique<halvero::audio::PulsePlayback>()), std::move(devices)) {}

}  // namespace OrvaLib
