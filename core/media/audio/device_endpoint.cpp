/*
 * Finds a device by the record's index alone, within the list for one direction; a null argument
 * or an index without an entry gives nullopt.
 */
#include "core/media/audio/device_endpoint.h"

namespace OrvaLib {

std::optional<std::string> FindBackendId(const halvero::audio::AudioDeviceEnumerator* devices,
                                         halvero::audio::AudioDirection direction,
                                         const AudioDeviceInfo* device) {
  if (devices == nullptr || device == nullptr) return std::nullopt;
  auto entry = devices->device(direction, device->index);
  if (!entry) return std::nullopt;
  return entry->backendId;
}

}  // namespace OrvaLib
