#pragma once
// What the device-clock capture and playback streams share in opening their device: how
// the keeper (device_keeper.h) opens and closes it, and what the log says without it.

#include <functional>
#include <memory>
#include <string>

#include "platform/audio/audio_stream.h"
#include "platform/audio/device_keeper.h"

namespace halvero::audio {

// The backend id of the device the system's default is now ("" for none).
using DefaultDevice = std::function<std::string()>;

// Stream: CaptureStream or PlaybackStream; Callback: the sink or source it is opened with.
// A null device never opens. A device that was the default when the stream opened, and
// is not there when it is opened again, gives way to the default of that moment (which
// the stream then keeps); an empty backendId (no device when the stream opened) takes the
// default once there is one.
template <typename Stream, typename Callback>
DeviceKeeper::Device deviceOpening(Stream* device, const std::string& backendId, const AudioStreamFormat& format,
                                   Callback& callback, std::function<void()> paced,
                                   std::function<void()> handOver, const DefaultDevice& defaultDevice) {
  DeviceKeeper::Device opening;
  const bool wasDefault = defaultDevice && (backendId.empty() || defaultDevice() == backendId);
  // The owner's at the first open, then the keeper's (device_keeper.h): never two at once.
  auto id = std::make_shared<std::string>(backendId);
  opening.open = [device, id, wasDefault, defaultDevice, format, &callback] {
    if (device == nullptr) return false;
    if (!id->empty() && device->open(*id, format, callback)) return true;
    if (!wasDefault) return false;
    const std::string now = defaultDevice();
    if (now.empty() || now == *id || !device->open(now, format, callback)) return false;
    *id = now;
    return true;
  };
  opening.close = [device] {
    if (device != nullptr) device->close();
  };
  opening.paced = std::move(paced);
  opening.handOver = std::move(handOver);
  return opening;
}

// What the calls do without the device (consequence, e.g. "calls send silence").
inline std::string notOpenText(const std::string& backendId, const char* direction, const char* consequence) {
  return backendId.empty() ? std::string("audio: no usable ") + direction + " device; " + consequence
                           : std::string("audio: ") + direction + " device \"" + backendId + "\" does not open; " +
                                 consequence;
}

}  // namespace halvero::audio
