#pragma once
// A bounded queue of equal-sized sound blocks between a device's own thread and the
// engine's paced thread. It never grows: a block pushed into a full ring pushes the
// oldest out, so stale sound is dropped rather than queued. Each block keeps the steady
// time of its first sample (captured or to be heard) in microseconds.
//
// Thread: push and pop may come from two threads; the lock is held only for a copy.

#include <cstdint>
#include <mutex>
#include <vector>

namespace halvero::audio {

// Blocks a paced ring may keep standing; a lowest fill above it over the window is dropped.
inline constexpr int kPacedKeepBlocks = 2;
inline constexpr int kPacedTrimWindowBlocks = 25;  // 500 ms at 20 ms blocks

class BlockRing {
 public:
  // Empties the ring and sizes it for capacity blocks of blockBytes each.
  void reset(int blockBytes, int capacityBlocks);
  // A block of the ring's size; the oldest block goes when the ring is full.
  void push(const std::uint8_t* data, std::int64_t timeUs);
  // The oldest block, false when none waits.
  bool pop(std::uint8_t* data, std::int64_t* timeUs);
  // Drops up to count of the oldest blocks.
  void dropOldest(int count);
  int fill() const;
  // Blocks pushed out by a full ring, or dropped, since reset.
  std::uint64_t dropped() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::uint8_t> bytes_;  // guarded by mutex_; capacity_ blocks
  std::vector<std::int64_t> times_;  // guarded by mutex_
  int blockBytes_ = 0;
  int capacity_ = 0;
  int head_ = 0;   // guarded by mutex_; the oldest block
  int count_ = 0;  // guarded by mutex_
  std::uint64_t dropped_ = 0;  // guarded by mutex_
};

// Keeps a ring's standing backlog down: a ring that never ran below `keep` blocks during
// a whole window holds sound that waits for no reason (a device clock a little fast, a
// burst after a stall), and the excess is dropped at the window's end.
//
// Thread: the paced thread only.
class BacklogTrimmer {
 public:
  BacklogTrimmer(int windowBlocks, int keepBlocks) : window_(windowBlocks), keep_(keepBlocks) {}
  // Called once per paced block with the ring's fill; how many blocks to drop now.
  int excess(int fill);
  void reset() {
    seen_ = 0;
    lowest_ = -1;
  }

 private:
  const int window_;
  const int keep_;
  int seen_ = 0;
  int lowest_ = -1;
};

}  // namespace halvero::audio
