#pragma once
// Where each block of a device stream stands: its first sample's place in the device's own
// sample count and, from the line through the measured times (block_timeline.h), when
// that sample met the air. Sound the device lost (an overrun) or played of its own (an
// underrun) is counted as the samples that fitted in the time the line says it lasted,
// so every block after it stands where its sound is; silence put in while no device
// drives the stream keeps the count going in time, so a device that comes back takes up
// the count where the time has got to.
//
// Thread: one thread at a time (whichever drives the stream: the device's or the pacer).

#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/audio/audio_stream.h"
#include "platform/audio/block_timeline.h"

namespace halvero::audio {

// Steady microseconds; tests give a clock of their own.
using TimeSource = std::function<std::int64_t()>;

inline std::int64_t steadyNowUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// The samples of sound that lasted lateUs beyond the line's place for it; none for less
// than half a block, which a thread woken late measures where nothing was lost.
std::int64_t samplesLost(std::int64_t lateUs, const AudioStreamFormat& format);

class DeviceLine {
 public:
  explicit DeviceLine(BlockTimeline::Kind kind) : timeline_(kind) {}
  // Counts from sample 0 again, with no times.
  void reset(const AudioStreamFormat& format);
  // Another device (or the same, opened again) drives the stream: its times start afresh,
  // the count goes on.
  void newDevice();
  // The device lost sound, or played silence of its own, since the last block.
  void soundLost() { lost_ = true; }
  // The device's next block, whose first sample was measured at measuredUs: its place.
  BlockPlace place(std::int64_t measuredUs);
  // A block of silence put in while no device drives the stream.
  BlockPlace putIn(std::int64_t timeUs);
  std::int64_t nextSample() const { return next_; }

 private:
  AudioStreamFormat format_;
  BlockTimeline timeline_;
  std::int64_t next_ = 0;
  bool lost_ = false;
};

}  // namespace halvero::audio
