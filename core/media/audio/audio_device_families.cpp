#include "core/media/audio/audio_device_families.h"

#include "platform/audio/alsa_pcm_capture.h"
#include "platform/audio/alsa_pcm_playback.h"
#include "platform/audio/paced_capture.h"
#include "platform/audio/paced_playback.h"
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
// The devices run at their own rate and the engine converts (resampler.h): ALSA's are
// opened at the usual hardware rate, PulseAudio's at the rate its server runs them.
int alsaDeviceRateHz(const std::string&) { return halvero::audio::kFallbackDeviceRateHz; }
int pulseSourceRateHz(const std::string& id) { return halvero::audio::pulseDeviceRateHz(AudioDirection::capture, id); }
int pulseSinkRateHz(const std::string& id) { return halvero::audio::pulseDeviceRateHz(AudioDirection::playback, id); }
}  // namespace

CMMAudioCapture::CMMAudioCapture(std::shared_ptr<const AudioDeviceEnumerator> devices)
    : CDeviceCapture(std::make_unique<halvero::audio::PacedCapture>(std::make_unique<ResamplingCapture>(std::make_unique<halvero::audio::AlsaPcmCapture>(), alsaDeviceRateHz)), std::move(devices)) {}

CMMAudioPlay::CMMAudioPlay(std::shared_ptr<const AudioDeviceEnumerator> devices)
    : CDevicePlay(std::make_unique<halvero::audio::PacedPlayback>(std::make_unique<ResamplingPlayback>(std::make_unique<halvero::audio::AlsaPcmPlayback>(), alsaDeviceRateHz)), std::move(devices)) {}

CDirectSoundCap::CDirectSoundCap(std::shared_ptr<const AudioDeviceEnumerator> devices)
    : CDeviceCapture(std::make_unique<halvero::audio::PacedCapture>(std::make_unique<ResamplingCapture>(std::make_unique<halvero::audio::PulseCapture>(), pulseSourceRateHz)), std::move(devices)) {}

CDirectSoundPlay::CDirectSoundPlay(std::shared_ptr<const AudioDeviceEnumerator> devices)
    : CDevicePlay(std::make_unique<halvero::audio::PacedPlayback>(std::make_unique<ResamplingPlayback>(std::make_unique<halvero::audio::PulsePlayback>(), pulseSinkRateHz)), std::move(devices)) {}

}  // namespace OrvaLib
