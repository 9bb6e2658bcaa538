/*
 * The backend maps each mixer name to a shared vector of elements, and open hands out a View
 * holding that same vector, so what a test writes through add or at and what the code under test
 * writes through setVolume meet in one place. The static helpers build elements and set the info
 * flag of the side they serve; a View then finds a volume by name and flag together. Nothing here
 * takes a lock, so a test must not touch a mixer while another thread uses it.
 */
#pragma once
// Sound-card mixers in memory for tests of volume code. Each named mixer keeps its values
// after the Mixer objects that changed it are gone, so a test can set, close and read.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/alsa_mixer.h"

namespace halvero::test {

// Both sides share one range, while each has its own value; the flags in info decide which side a
// View answers for.
struct FakeMixerElement {
  audio::MixerElement info;
  long minimum = 0;
  long maximum = 65535;
  long playbackValue = 0;
  long captureValue = 0;
  std::vector<std::string> items;  // capture-source selector items
  int selectedItem = -1;
};

class FakeMixerBackend : public audio::MixerBackend {
 public:
  using Elements = std::vector<FakeMixerElement>;

  // Adds (or replaces) the mixer of a control name.
  Elements& add(const std::string& mixerName, Elements elements = {}) {
    // Replacing a mixer puts a new vector in the slot, so a View opened earlier goes on with the
    // old elements, and its writes no longer show through at.
    auto& slot = mixers_[mixerName];
    slot = std::make_shared<Elements>(std::move(elements));
    return *slot;
  }
  // Throws std::out_of_range for a name that was not added, where open returns null.
  Elements& at(const std::string& mixerName) { return *mixers_.at(mixerName); }
  int opens() const { return opens_; }

  std::unique_ptr<audio::Mixer> open(const std::string& mixerName) const override {
    // Counted before the lookup, so an attempt to open an unknown mixer counts too.
    ++opens_;
    const auto found = mixers_.find(mixerName);
    if (found == mixers_.end()) return nullptr;
    return std::make_unique<View>(found->second);
  }

  static FakeMixerElement playback(std::string name, long minimum = 0, long maximum = 65535, long value = 0) {
    return control(std::move(name), audio::MixerSide::playback, minimum, maximum, value);
  }
  static FakeMixerElement capture(std::string name, long minimum = 0, long maximum = 65535, long value = 0) {
    return control(std::move(name), audio::MixerSide::capture, minimum, maximum, value);
  }
  static FakeMixerElement control(std::string name, audio::MixerSide side, long minimum, long maximum, long value) {
    FakeMixerElement e;
    e.info.name = std::move(name);
    // The conditionals below choose the field to assign: side playback with value 40 sets
    // playbackVolume and playbackValue, and leaves captureValue at 0.
    const bool playback = side == audio::MixerSide::playback;
    (playback ? e.info.playbackVolume : e.info.captureVolume) = true;
    (playback ? e.playbackValue : e.captureValue) = value;
    e.minimum = minimum;
    e.maximum = maximum;
    return e;
  }
  static FakeMixerElement source(std::string name, std::vector<std::string> items, int selected) {
    FakeMixerElement e;
    e.info.name = std::move(name);
    e.info.captureSource = true;
    e.items = std::move(items);
    e.selectedItem = selected;
    return e;
  }

 private:
  class View : public audio::Mixer {
   public:
    explicit View(std::shared_ptr<Elements> elements) : elements_(std::move(elements)) {}
    std::vector<audio::MixerElement> elements() const override {
      std::vector<audio::MixerElement> list;
      for (const auto& e : *elements_) list.push_back(e.info);
      return list;
    }
    bool volumeRange(const std::string& name, audio::MixerSide side, long& minimum, long& maximum) const override {
      const FakeMixerElement* e = find(name, side);
      if (!e) return false;
      minimum = e->minimum;
      maximum = e->maximum;
      return true;
    }
    bool volume(const std::string& name, audio::MixerSide side, long& value) const override {
      const FakeMixerElement* e = find(name, side);
      if (!e) return false;
      value = side == audio::MixerSide::playback ? e->playbackValue : e->captureValue;
      return true;
    }
    bool setVolume(const std::string& name, audio::MixerSide side, long value) override {
      // The value is stored as given, without a check against the range, so a test reads back
      // exactly what was asked for.
      FakeMixerElement* e = find(name, side);
      if (!e) return false;
      (side == audio::MixerSide::playback ? e->playbackValue : e->captureValue) = value;
      return true;
    }
    std::vector<std::string> sourceItems(const std::string& name) const override {
      // Goes by name alone, unlike find: the first element of that name answers, and one without
      // items gives the same empty list as an unknown name.
      for (const auto& e : *elements_) {
        if (e.info.name == name) return e.items;
      }
      return {};
    }
    int selectedSourceItem(const std::string& name) const override {
      for (const auto& e : *elements_) {
        if (e.info.name == name) return e.selectedItem;
      }
      return -1;
    }

   private:
    // The side is part of the key, so a playback and a capture element may share a name. The
    // pointer leads into the shared vector and holds only until that vector grows.
    FakeMixerElement* find(const std::string& name, audio::MixerSide side) const {
      for (auto& e : *elements_) {
        const bool has = side == audio::MixerSide::playback ? e.info.playbackVolume : e.info.captureVolume;
        if (e.info.name == name && has) return &e;
      }
      return nullptr;
    }
    std::shared_ptr<Elements> elements_;
  };

  std::map<std::string, std::shared_ptr<Elements>> mixers_;
  mutable int opens_ = 0;
};

}  // namespace halvero::test
