#pragma once
// Volume access to a sound card's ALSA simple mixer, behind an interface so the device
// library's volume classes can be tested against a fake mixer.
//
// Volumes here are the element's raw values in its own range; callers scale them.
// Thread: a Mixer is used by one thread at a time; a MixerBackend may open mixers from
// any thread.

#include <memory>
#include <string>
#include <vector>

#include "platform/audio/audio_device.h"

namespace halvero::audio {

enum class MixerSide { playback, capture };

struct MixerElement {
  std::string name;            // "Master", "PCM", "Capture", "Mic"...
  bool playbackVolume = false;
  bool captureVolume = false;
  bool captureSource = false;  // an enumerated capture-source selector ("Capture Source")
};

class Mixer {
 public:
  virtual ~Mixer() = default;
  // Every element, in the mixer's order.
  virtual std::vector<MixerElement> elements() const = 0;
  virtual bool volumeRange(const std::string& element, MixerSide side, long& minimum, long& maximum) const = 0;
  // The first channel's value.
  virtual bool volume(const std::string& element, MixerSide side, long& value) const = 0;
  // Every channel to one value.
  virtual bool setVolume(const std::string& element, MixerSide side, long value) = 0;
  // The item names of a capture-source selector, and the one selected (-1 when unknown).
  virtual std::vector<std::string> sourceItems(const std::string& element) const = 0;
  virtual int selectedSourceItem(const std::string& element) const = 0;
};

class MixerBackend {
 public:
  virtual ~MixerBackend() = default;
  // The mixer of a control device name ("default", "hw:0", "hw:CARD=PCH"); null when it
  // cannot be opened.
  virtual std::unique_ptr<Mixer> open(const std::string& mixerName) const = 0;
};

class AlsaMixerBackend : public MixerBackend {
 public:
  std::unique_ptr<Mixer> open(const std::string& mixerName) const override;
};

// The mixer that controls a device of the enumeration (AudioDeviceEntry::backendId).
// PulseAudio: the pulse plugin's mixer of that source or sink ('pulse:"name"'), whose
// "Master" and "Capture" are the device's volumes. ALSA: the card of the PCM name
// ("plughw:1,0" -> "hw:1", "front:CARD=PCH,DEV=0" -> "hw:CARD=PCH"), else "default".
std::string mixerNameForDevice(AudioBackendKind kind, const std::string& backendId);

}  // namespace halvero::audio
