#pragma once
// What the device-clock capture and playback streams share in opening their device: how
// the keeper (device_keeper.h) opens and closes it, and what the log says without it.

#include <functional>
#include <string>

#include "platform/audio/audio_stream.h"
#include "platform/audio/device_keeper.h"

namespace halvero::audio {

// Stream: CaptureStream or PlaybackStream; Callback: the sink or source it is opened with.
// A null device or an empty backendId never opens.
template <typename Stream, typename Callback>
DeviceKeeper::Device deviceOpening(Stream* device, const std::string& backendId, const AudioStreamFormat& format,
                                   Callback& callback, std::function<void()> paced,
                                   std::function<void()> handOver) {
  DeviceKeeper::Device opening;
  opening.open = [device, backendId, format, &callback] {
    return device != nullptr && !backendId.empty() && device->open(backendId, format, callback);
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
