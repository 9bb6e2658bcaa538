/*
 * Maps a line to one mixer element by name and works on that element's playback volume. Init picks
 * the element and keeps its name and raw range, through which Get and Set scale until Done drops
 * both. A line whose element has an empty range still opens, but is not available.
 */
#include "device/volume_out.h"

#include <initializer_list>

using halvero::audio::AudioDirection;
using halvero::audio::MixerSide;

namespace {

// ALSA element names that play the role of each line, most common first.
std::initializer_list<const char*> ElementNames(CVolumeOut::LineType line) {
  // Static, because an initializer_list only refers to its array, which must outlive this
  // function.
  static constexpr std::initializer_list<const char*> kWave = {"PCM", "Wave"};
  static constexpr std::initializer_list<const char*> kSpeakers = {"Master", "Speaker", "Headphone"};
  return line == CVolumeOut::kWaveOutLine ? kWave : kSpeakers;
}

}  // namespace

bool CVolumeOut::Init(int waveOutId, LineType line) {
  Done();
  const auto device = devices_.device(AudioDirection::playback, waveOutId);
  if (!device) return false;
  mixer_ = mixers_.open(halvero::audio::mixerNameForDevice(devices_.kind(), device->backendId));
  if (!mixer_) return false;
  const auto elements = mixer_->elements();
  // Name order beats mixer order: with Headphone listed before Speaker and no Master, the speakers
  // line takes Speaker.
  for (const char* wanted : ElementNames(line)) {
    for (const auto& element : elements) {
      if (element.playbackVolume && element.name == wanted &&
          mixer_->volumeRange(element.name, MixerSide::playback, range_.rawMinimum, range_.rawMaximum)) {
        control_ = element.name;
        break;
      }
    }
    if (!control_.empty()) break;
  }
  if (control_.empty()) {
    Done();
    return false;
  }
  available_ = range_.Usable();
  open_ = true;
  return true;
}

int CVolumeOut::Get() const {
  long raw = 0;
  if (!Available() || !mixer_->volume(control_, MixerSide::playback, raw)) return -1;
  return range_.ToHost(raw);
}

void CVolumeOut::Set(unsigned value) {
  if (!Available() || value > static_cast<unsigned>(kHostMaximum)) return;
  mixer_->setVolume(control_, MixerSide::playback, range_.ToRaw(value));
}

void CVolumeOut::Done() {
  mixer_.reset();
  open_ = false;
  control_.clear();
  available_ = false;
  range_ = {};
}
