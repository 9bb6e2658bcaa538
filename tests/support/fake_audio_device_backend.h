/*
 * Serves one capture list and one playback list held in memory, which a test can replace while
 * other code is asking for them. One mutex covers both lists.
 */
#pragma once
// Fixed device lists for tests of anything that numbers sound devices.

#include <mutex>
#include <utility>
#include <vector>

#include "platform/audio/audio_device_backend.h"

namespace halvero::test {

class FakeAudioDeviceBackend : public audio::AudioDeviceBackend {
 public:
  // Starts with both lists empty, as on a machine without sound devices.
  FakeAudioDeviceBackend() = default;
  FakeAudioDeviceBackend(std::vector<audio::AudioDeviceEntry> capture,
                         std::vector<audio::AudioDeviceEntry> playback)
      : capture_(std::move(capture)), playback_(std::move(playback)) {}

  audio::AudioBackendKind kind() const override { return audio::AudioBackendKind::fake; }

  // Returns a copy, so a list already handed out does not change when set() is called later.
  std::vector<audio::AudioDeviceEntry> devices(audio::AudioDirection direction) const override {
    std::lock_guard lock(mutex_);
    return direction == audio::AudioDirection::capture ? capture_ : playback_;
  }

  // Plugging or unplugging a device between calls.
  void set(audio::AudioDirection direction, std::vector<audio::AudioDeviceEntry> list) {
    // Replaces the whole list for that direction and leaves the other as it was; an empty list
    // removes all its devices.
    std::lock_guard lock(mutex_);
    (direction == audio::AudioDirection::capture ? capture_ : playback_) = std::move(list);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<audio::AudioDeviceEntry> capture_;
  std::vector<audio::AudioDeviceEntry> playback_;
};

}  // namespace halvero::test
