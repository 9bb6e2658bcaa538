#include "core/media/audio/audio_device_families.h"

#include "platform/audio/alsa_pcm_capture.h"
#include "platform/audio/alsa_pcm_playback.h"
#include "platform/audio/device_clock_capture.h"
#include "platform/audio/device_clock_playback.h"
#include "platform/audio/pulse_capture.h"
#include "platform/audio/pulse_device_backend.h"
#include "platform/audio/pulse_playback.h"
#include "platform/audio/resampling_capture.h"
#include "platform/audio/resampling_playback.h"

namespace OrvaLib {

using halvero::audio::AudioDeviceEnumerator;
using halvero::audio::AudioDirection;
using halvero::audio::ResamplingCapture;
using halvero::audio::ResamplingPlayback;

namespace {

// The engine's default device is the first listed (a host index outside the list falls
// back to it): a lost device that was the first gives way to the first of the moment.
halvero::audio::DefaultDevice FirstListed(std::shared_ptr<const AudioDeviceEnumerator> devices,
                                          AudioDirection direction) {
  return [devices = std::move(devices), direction] {
    const auto first = devices ? devices->device(direction, 0) : std::nullopt;
    return first ? first->backendId : std::string();
  };
}

// The devices run at their own rate and the engine converts (resampler.h): ALSA's are
// opened at the usual hardware rate, PulseAudio's at the rate its server runs them.
int alsaDeviceRateHz(const std::string&) { return halvero::audio::kFallbackDeviceRateHz; }
int pulseSourceRateHz(const std::string& id) { return halvero::audio::pulseDeviceRateHz(AudioDirection::capture, id); }
int pulseSinkRateHz(const std::string& id) { return halvero::audio::pulseDeviceRateHz(AudioDirection::playback, id); }

template <typename Device>
std::unique_ptr<halvero::audio::DeviceClockCapture> CaptureOn(const std::shared_ptr<const AudioDeviceEnumerator>& devices,
                                                              int (*rateHz)(const std::string&)) {
  return std::make_unique<halvero::audio::DeviceClockCapture>(
      std::make_unique<ResamplingCapture>(std::make_unique<Device>(), rateHz), halvero::audio::steadyNowUs,
      halvero::audio::kReopenEvery, FirstListed(devices, AudioDirection::capture));
}

template <typename Device>
std::unique_ptr<halvero::audio::DeviceClockPlayback> PlaybackOn(const std::shared_ptr<const AudioDeviceEnumerator>& devices,
                                                                int (*rateHz)(const std::string&)) {
  return std::make_unique<halvero::audio::DeviceClockPlayback>(
      std::make_unique<ResamplingPlayback>(std::make_unique<Device>(), rateHz), halvero::audio::steadyNowUs,
      halvero::audio::kReopenEvery, FirstListed(devices, AudioDirection::playback));
}

}  // namespace

CMMAudioCapture::CMMAudioCapture(std::shared_ptr<const AudioDeviceEnumerator> devices)
    : CDeviceCapture(CaptureOn<halvero::audio::AlsaPcmCapture>(devices, alsaDeviceRateHz), devices) {}

CMMAudioPlay::CMMAudioPlay(std::shared_ptr<const AudioDeviceEnumerator> devices)
    : CDevicePlay(PlaybackOn<halvero::audio::AlsaPcmPlayback>(devices, alsaDeviceRateHz), devices) {}

CDirectSoundCap::CDirectSoundCap(std::shared_ptr<const AudioDeviceEnumerator> devices)
    : CDeviceCapture(CaptureOn<halvero::audio::PulseCapture>(devices, pulseSourceRateHz), devices) {}

CDirectSoundPlay::CDirectSoundPlay(std::shared_ptr<const AudioDeviceEnumerator> devices)
    : CDevicePlay(PlaybackOn<halvero::audio::PulsePlayback>(devices, pulseSinkRateHz), devices) {}

}  // namespace OrvaLib
