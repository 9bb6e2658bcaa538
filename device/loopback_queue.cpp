/*
 * Holds sound blocks between two threads and limits delay in two ways: a full queue loses its
 * oldest block, and a standing backlog is trimmed at intervals. One mutex guards the blocks and
 * the counters.
 */
#include "device/loopback_queue.h"

#include <algorithm>
#include <cstring>

namespace OrvaAudioPlayback {

void LoopbackQueue::Push(const std::uint8_t* data, int lengthBytes) {
  if (!data || lengthBytes <= 0 || capacityBlocks_ == 0) return;
  // Copied before locking, so the other thread does not wait for the allocation.
  std::vector<std::uint8_t> block(data, data + lengthBytes);
  std::lock_guard<std::mutex> lock(mutex_);
  while (blocks_.size() >= capacityBlocks_) {
    blocks_.pop_front();
    ++dropped_;
  }
  blocks_.push_back(std::move(block));
}

int LoopbackQueue::Pop(std::uint8_t* out, int capacityBytes) {
  std::vector<std::uint8_t> block;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (blocks_.empty()) {
      leastQueued_ = 0;
    } else {
      block = std::move(blocks_.front());
      blocks_.pop_front();
      // Records the lowest backlog left after a pop in this window.
      leastQueued_ = std::min(leastQueued_, blocks_.size());
    }
    if (++windowPops_ == kTrimWindowPops) {
      // Blocks that stayed queued throughout the window only add delay: if the lowest backlog was
      // 2, two blocks go, which is 120 ms at 60 ms each.
      for (std::size_t k = 0; k < leastQueued_ && !blocks_.empty(); ++k) {
        blocks_.pop_front();
        ++dropped_;
      }
      windowPops_ = 0;
      leastQueued_ = SIZE_MAX;
    }
    if (block.empty()) return 0;
  }
  // A block longer than capacityBytes is cut, and its remainder is lost.
  const int length = std::min(static_cast<int>(block.size()), std::max(capacityBytes, 0));
  if (length > 0) std::memcpy(out, block.data(), static_cast<std::size_t>(length));
  return length;
}

void LoopbackQueue::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  blocks_.clear();
  windowPops_ = 0;
  leastQueued_ = SIZE_MAX;
}

std::size_t LoopbackQueue::SizeBlocks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return blocks_.size();
}

std::uint64_t LoopbackQueue::DroppedBlocks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

}  // namespace OrvaAudioPlayback
