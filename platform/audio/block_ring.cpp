/*
 * Keeps blocks and their times in parallel circular arrays, and decides when a standing backlog is
 * cut. reset sizes the storage; before it, push does nothing and pop finds nothing. The ring's
 * methods lock its mutex, while the trimmer has no lock and only returns a count, dropping nothing
 * itself.
 */
#include "platform/audio/block_ring.h"

#include <algorithm>
#include <cstring>

namespace halvero::audio {

void BlockRing::reset(int blockBytes, int capacityBlocks) {
  std::lock_guard lock(mutex_);
  blockBytes_ = std::max(blockBytes, 0);
  // At least one slot, so the modulo by capacity_ never divides by zero after a reset.
  capacity_ = std::max(capacityBlocks, 1);
  bytes_.assign(static_cast<size_t>(blockBytes_) * static_cast<size_t>(capacity_), 0);
  times_.assign(static_cast<size_t>(capacity_), 0);
  head_ = 0;
  count_ = 0;
  dropped_ = 0;
}

void BlockRing::push(const std::uint8_t* data, std::int64_t timeUs) {
  std::lock_guard lock(mutex_);
  if (capacity_ == 0) return;
  if (count_ == capacity_) {
    head_ = (head_ + 1) % capacity_;
    --count_;
    ++dropped_;
  }
  // With capacity 4, head_ 3 and count_ 1, the new block wraps to slot 0.
  const int slot = (head_ + count_) % capacity_;
  std::memcpy(bytes_.data() + static_cast<size_t>(slot) * static_cast<size_t>(blockBytes_), data,
              static_cast<size_t>(blockBytes_));
  times_[static_cast<size_t>(slot)] = timeUs;
  ++count_;
}

bool BlockRing::pop(std::uint8_t* data, std::int64_t* timeUs) {
  std::lock_guard lock(mutex_);
  if (count_ == 0) return false;
  std::memcpy(data, bytes_.data() + static_cast<size_t>(head_) * static_cast<size_t>(blockBytes_),
              static_cast<size_t>(blockBytes_));
  if (timeUs != nullptr) *timeUs = times_[static_cast<size_t>(head_)];
  head_ = (head_ + 1) % capacity_;
  --count_;
  return true;
}

void BlockRing::dropOldest(int count) {
  std::lock_guard lock(mutex_);
  const int n = std::clamp(count, 0, count_);
  if (n == 0) return;
  head_ = (head_ + n) % capacity_;
  count_ -= n;
  dropped_ += static_cast<std::uint64_t>(n);
}

int BlockRing::fill() const {
  std::lock_guard lock(mutex_);
  return count_;
}

std::uint64_t BlockRing::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

int BacklogTrimmer::excess(int fill) {
  lowest_ = lowest_ < 0 ? fill : std::min(lowest_, fill);
  // With a window of 25 and a keep of 2, 24 calls return 0; if the lowest fill was 5, the 25th
  // returns 3 and a new window begins.
  if (++seen_ < window_) return 0;
  const int drop = std::max(lowest_ - keep_, 0);
  reset();
  return drop;
}

}  // namespace halvero::audio
