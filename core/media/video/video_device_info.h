#pragma once
// A video input device as the engine's device list reports it.

#include <cstdint>

inline constexpr int kVideoDeviceNameChars = 256;  // with the terminating NUL

struct VideoDeviceInfo {
  int32_t index = 0;  // position in the enumeration, from 0
  char name[kVideoDeviceNameChars] = {};  // cut to 255 bytes when longer
};

// The virtual test camera: what the adapter passes for capture device id 5000.
inline constexpr int VIRTUAL_CAMERA_DEVICE_ID = 5000;
inline constexpr char kVirtualCameraName[] = "Halvero Virtual Camera";
