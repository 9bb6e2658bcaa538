#pragma once
// A sound device as the engine's device lists report it and as the open operations take
// it back. The index is the device's position in the program's one device enumeration
// (platform/audio/audio_device_enumerator.h), shared with the device library.

#include <cstdint>

namespace OrvaLib {

inline constexpr int kAudioDeviceNameChars = 252;  // with the terminating zero
inline constexpr int kAudioDeviceNameMaxLength = 249;

struct AudioDeviceInfo {
  int32_t index = 0;
  char name[kAudioDeviceNameChars] = {};
  // Kept for the record's layout; the backends on this platform open devices by index.
  uint8_t guid[16] = {};
};

}  // namespace OrvaLib
