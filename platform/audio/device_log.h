#pragma once
// Where the sound layer says what a user should know about the machine's devices (none
// usable, one that failed to open). The core points it at its own log; unset, nothing is
// written. Each text is said once per process, however often the devices are opened.
//
// Thread: any thread.

#include <string>

namespace halvero::audio {

using DeviceLogSink = void (*)(const std::string& text);

void setDeviceLogSink(DeviceLogSink sink);
// Says text the first time it is given; later copies are dropped.
void logDeviceOnce(const std::string& text);

}  // namespace halvero::audio
