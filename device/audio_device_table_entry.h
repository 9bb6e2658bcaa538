#pragma once
// One row of the loopback test's device tables: the device's position in the program's one
// sound device enumeration, its description, and what the sound system opens. The backend
// id stands where the platform's device GUID stood: empty (like the all-zero GUID) opens
// the sound system's default device.

#include <cstdint>
#include <string>

namespace OrvaAudioPlayback {

inline constexpr int kDescriptionChars = 252;  // with the terminating zero

struct AudioDeviceTableEntry {
  std::int32_t index = 0;
  char description[kDescriptionChars] = {};
  std::string backendId;
};

// What the capture hands every block to.
class CAudioCaptureDataHandler {
 public:
  virtual ~CAudioCaptureDataHandler() = default;
  // Thread: called on the capture thread; the data is valid only during the call.
  virtual void OnCapturedData(const char* data, int length) = 0;
};

}  // namespace OrvaAudioPlayback
