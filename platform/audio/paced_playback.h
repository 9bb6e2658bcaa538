#pragma once
// A playback stream filled on the engine's clock, not the device's: a paced thread asks
// the source for exactly one block every block period and puts it into a short ring, and
// the device's own thread takes blocks from the ring as the device wants them (silence
// when none waits). A device that stalls or is missing never holds up the source: the
// ring's oldest blocks go. A backlog that stands in the ring for a whole window is
// trimmed, so the delay returns to its target after a stall.
//
// The source is told when the sound it gets on entry (the block it filled one period
// before) is heard, from the device's own latency reports on a straight line, and which
// of the device's writes carries it: blocks the ring dropped and silence the device
// wrote in between move that count by whole blocks.
//
// Thread: open/close on the owner's thread (they open and close the device and may
// block). The source runs on the paced thread; close() returns after its last call.

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/audio_stream.h"
#include "platform/audio/paced_block_thread.h"
#include "platform/audio/paced_ring.h"

namespace halvero::audio {

inline constexpr int kPacedPlaybackRingBlocks = 6;

class PacedPlayback : public PlaybackStream, private PlaybackSource {
 public:
  // device: the sound device's own stream; null discards what is played.
  explicit PacedPlayback(std::unique_ptr<PlaybackStream> device);
  ~PacedPlayback() override;
  bool open(const std::string& backendId, const AudioStreamFormat& format,
            PlaybackSource& source) override;
  void close() override;
  bool deviceOpen() const { return deviceOpen_; }
  std::uint64_t droppedBlocks() const { return ring_.blocks.dropped(); }

 private:
  void onPlayback(std::uint8_t* data, int lengthBytes) override;  // the device's thread
  void onPlaybackGap() override;                                   // the device's thread
  void step();                                                   // the paced thread

  std::unique_ptr<PlaybackStream> device_;
  bool deviceOpen_ = false;
  PlaybackSource* source_ = nullptr;
  PacedRing ring_{BlockTimeline::Kind::meanLine};  // a block's time field holds its paced index
  std::int64_t index_ = 0;           // the paced thread's
  std::int64_t writes_ = 0;          // the device thread's: blocks it wrote, silence included
  bool gap_ = false;                 // the device thread's: it ran dry since the last write
  // The write number of the block the device took last, less its paced index: one
  // number, so the paced thread never reads half of an update.
  static constexpr std::int64_t kNoWriteYet = INT64_MIN;
  std::atomic<std::int64_t> writeLead_{kNoWriteYet};
  PacedBlockThread paced_;
};

}  // namespace halvero::audio
