/*
 * Opens a capture device's mixer, notes its source selector and the elements with a capture
 * volume, and reads or sets the volume of the selected one. Init fills this state, and Current is
 * the gate the other operations pass: without a usable current source the readers give 0 or -1 and
 * Set does nothing. Done empties the state, which Init needs because it appends to the list.
 */
#include "device/volume_in.h"

using halvero::audio::AudioDirection;
using halvero::audio::MixerSide;

bool CVolumeIn::Init(int waveInId) {
  Done();
  const auto device = devices_.device(AudioDirection::capture, waveInId);
  if (!device) return false;
  mixer_ = mixers_.open(halvero::audio::mixerNameForDevice(devices_.kind(), device->backendId));
  if (!mixer_) return false;

  for (const auto& element : mixer_->elements()) {
    if (element.captureSource && muxControl_.empty()) {
      muxControl_ = element.name;
    }
    if (!element.captureVolume) continue;
    Source source;
    source.shortName = element.name;
    source.hasVolume = mixer_->volumeRange(element.name, MixerSide::capture, source.range.rawMinimum,
                                           source.range.rawMaximum) &&
                       source.range.Usable();
    sources_.push_back(std::move(source));
  }

  current_ = 0;
  if (!muxControl_.empty()) {
    const auto items = mixer_->sourceItems(muxControl_);
    const int selected = mixer_->selectedSourceItem(muxControl_);
    // With a selector, nothing is current until its item matches a source by name: items Mic and
    // Line with item 1 selected, and sources Line and Mic, give current_ 0. No match leaves -1, so
    // no other source is changed instead.
    current_ = -1;
    if (selected >= 0 && selected < static_cast<int>(items.size())) {
      for (std::size_t i = 0; i < sources_.size(); ++i) {
        if (sources_[i].shortName == items[static_cast<std::size_t>(selected)]) {
          current_ = static_cast<int>(i);
          break;
        }
      }
    }
  }
  open_ = true;
  return true;
}

const CVolumeIn::Source* CVolumeIn::Current() const {
  if (!open_ || current_ < 0 || current_ >= static_cast<int>(sources_.size())) return nullptr;
  const Source& source = sources_[static_cast<std::size_t>(current_)];
  return source.hasVolume ? &source : nullptr;
}

int CVolumeIn::Available() const { return Current() ? 1 : 0; }

int CVolumeIn::Steps() const {
  const Source* source = Current();
  return source ? source->range.Steps() : 0;
}

int CVolumeIn::Get() const {
  const Source* source = Current();
  long raw = 0;
  if (!source || !mixer_->volume(source->shortName, MixerSide::capture, raw)) return -1;
  return source->range.ToHost(raw);
}

void CVolumeIn::Set(unsigned value) {
  const Source* source = Current();
  if (!source || value > static_cast<unsigned>(kHostMaximum)) return;
  // On a raw range of 0 to 87, host value 32391 becomes raw 43, and Get turns 43 back into 32391.
  mixer_->setVolume(source->shortName, MixerSide::capture, source->range.ToRaw(value));
}

void CVolumeIn::Done() {
  mixer_.reset();
  open_ = false;
  muxControl_.clear();
  sources_.clear();
  current_ = -1;
}
