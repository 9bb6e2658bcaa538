#include "platform/audio/device_log.h"

#include <mutex>
#include <set>

namespace halvero::audio {

namespace {
std::mutex logMutex;
DeviceLogSink logSink = nullptr;     // guarded by logMutex
std::set<std::string> said;          // guarded by logMutex
}  // namespace

void setDeviceLogSink(DeviceLogSink sink) {
  std::lock_guard lock(logMutex);
  logSink = sink;
}

void logDeviceOnce(const std::string& text) {
  DeviceLogSink sink = nullptr;
  {
    std::lock_guard lock(logMutex);
    // Bounded: the texts name devices, and a machine has few.
    if (said.size() >= 64 || !said.insert(text).second) return;
    sink = logSink;
  }
  if (sink != nullptr) sink(text);
}

}  // namespace halvero::audio
