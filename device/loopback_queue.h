#pragma once
// The blocks on their way from the loopback test's microphone to its speaker. The two
// devices run on clocks of their own, so one may deliver faster than the other plays, or
// the playback may stall: the queue keeps at most its capacity and drops the oldest block
// to make room, so neither memory nor the heard delay grows without end. Blocks that were
// queued through a whole trim window without ever being needed (the speaker stalled once,
// or started late) are slack that only adds delay: they are dropped at the window's end.
//
// Thread: Push on the capture thread, Pop on the playback thread, Clear on the owner's;
// all under one internal lock.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace OrvaAudioPlayback {

class LoopbackQueue {
 public:
  // Pops per trim window: 16 blocks of 60 ms, about a second.
  static constexpr int kTrimWindowPops = 16;

  explicit LoopbackQueue(std::size_t capacityBlocks) : capacityBlocks_(capacityBlocks) {}

  // Appends a copy of the block (nothing for lengthBytes <= 0), dropping the oldest block
  // when the queue is full.
  void Push(const std::uint8_t* data, int lengthBytes);
  // Moves the oldest block into out (at most capacityBytes); the bytes copied, 0 when the
  // queue is empty.
  int Pop(std::uint8_t* out, int capacityBytes);
  void Clear();
  std::size_t SizeBlocks() const;
  std::uint64_t DroppedBlocks() const;

 private:
  const std::size_t capacityBlocks_;
  mutable std::mutex mutex_;
  std::deque<std::vector<std::uint8_t>> blocks_;  // guarded by mutex_, oldest first
  std::uint64_t dropped_ = 0;                     // guarded by mutex_
  std::size_t leastQueued_ = SIZE_MAX;            // guarded by mutex_; least left after a pop this window
  int windowPops_ = 0;                            // guarded by mutex_
};

}  // namespace OrvaAudioPlayback
