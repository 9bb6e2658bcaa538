/*
 * Answers device queries by passing them to one shared backend, chosen when the enumerator is
 * built. Nothing is cached: count and device each fetch a new list, so an index can mean another
 * device if the list changes between two calls. Without a backend the kind is none and the lists
 * are empty.
 */
#include "platform/audio/audio_device_enumerator.h"

#include "platform/audio/alsa_device_backend.h"
#include "platform/audio/pulse_device_backend.h"

namespace halvero::audio {

AudioDeviceEnumerator::AudioDeviceEnumerator() : backend_(chooseSystemBackend()) {}

AudioDeviceEnumerator::AudioDeviceEnumerator(std::shared_ptr<const AudioDeviceBackend> backend)
    : backend_(std::move(backend)) {}

AudioBackendKind AudioDeviceEnumerator::kind() const {
  return backend_ ? backend_->kind() : AudioBackendKind::none;
}

std::vector<AudioDeviceEntry> AudioDeviceEnumerator::devices(AudioDirection direction) const {
  if (!backend_) return {};
  return backend_->devices(direction);
}

int AudioDeviceEnumerator::count(AudioDirection direction) const {
  return static_cast<int>(devices(direction).size());
}

std::optional<AudioDeviceEntry> AudioDeviceEnumerator::device(AudioDirection direction,
                                                              int index) const {
  // Checked before the cast, which would turn -1 into a huge size.
  if (index < 0) return std::nullopt;
  // Bounds check and access use this one list.
  auto list = devices(direction);
  if (static_cast<size_t>(index) >= list.size()) return std::nullopt;
  return std::move(list[static_cast<size_t>(index)]);
}

std::shared_ptr<const AudioDeviceBackend> chooseSystemBackend() {
  if (pulseServerAnswers()) return std::make_shared<PulseDeviceBackend>();
  return std::make_shared<AlsaDeviceBackend>();
}

}  // namespace halvero::audio
