#pragma once
// What the paced capture and playback streams share: the ring between the device's thread
// and the paced thread, the line that places the device's blocks in time, the trimmer of
// a standing backlog, the paced thread's own block, and the device's opening.
//
// Thread: reset and openDevice on the owner's thread, before the paced thread starts.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio/audio_stream.h"
#include "platform/audio/block_ring.h"
#include "platform/audio/block_timeline.h"
#include "platform/audio/device_log.h"

namespace halvero::audio {

inline std::int64_t steadyNowUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

struct PacedRing {
  explicit PacedRing(BlockTimeline::Kind kind) : timeline(kind) {}
  void reset(const AudioStreamFormat& format, int capacityBlocks) {
    periodUs = static_cast<std::int64_t>(format.blockMs) * 1000;
    blocks.reset(format.blockBytes(), capacityBlocks);
    timeline.reset(periodUs);
    trimmer.reset();
    current.assign(static_cast<size_t>(format.blockBytes()), 0);
  }
  // Once per paced block: a backlog that stood for the whole window goes.
  void trim() { blocks.dropOldest(trimmer.excess(blocks.fill())); }

  std::int64_t periodUs = 0;
  BlockRing blocks;
  BlockTimeline timeline;
  BacklogTrimmer trimmer{kPacedTrimWindowBlocks, kPacedKeepBlocks};
  std::vector<std::uint8_t> current;  // the paced thread's block
};

// Opens the device's stream when one is named; says once in the device log what the
// calls do without it (the consequence, e.g. "calls send silence").
template <typename Stream, typename Callback>
bool openPacedDevice(Stream* device, const std::string& backendId, const AudioStreamFormat& format,
                     Callback& callback, const char* direction, const char* consequence) {
  if (device != nullptr && !backendId.empty() && device->open(backendId, format, callback)) return true;
  logDeviceOnce(backendId.empty() ? std::string("audio: no usable ") + direction + " device; " + consequence
                                  : std::string("audio: ") + direction + " device \"" + backendId +
                                        "\" does not open; " + consequence);
  return false;
}

}  // namespace halvero::audio
