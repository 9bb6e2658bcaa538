/*
 * Moves chunk pointers between a free list and a queue sorted by epoch and sequence number, while
 * chunks_ owns the memory until the pool is destroyed. A chunk from TakeFree or TakeQueued is in
 * neither list, so its holder must give it back through Insert or ReturnFree, or the pool has one
 * fewer to hand out.
 */
#include "core/media/audio/audio_chunk_pool.h"

#include <algorithm>

namespace OrvaLib {

namespace {
constexpr int kMinPoolSize = 15;

// Serial-number order within one epoch (RFC 1982 on 16 bits): wraps 65535 -> 0.
bool PlaysBefore(const CAudioChunk& a, const CAudioChunk& b) {
  if (a.epoch != b.epoch) return static_cast<int32_t>(a.epoch - b.epoch) < 0;
  // The 16-bit difference read as signed decides: 65535 against 2 gives 65533, which becomes -3,
  // so 65535 plays first.
  return static_cast<int16_t>(static_cast<uint16_t>(a.block.sequence) - static_cast<uint16_t>(b.block.sequence)) < 0;
}

bool SamePacket(const CAudioChunk& a, const CAudioChunk& b) {
  return a.epoch == b.epoch && static_cast<uint16_t>(a.block.sequence) == static_cast<uint16_t>(b.block.sequence);
}
} // namespace

CAudioChunkPool::CAudioChunkPool(int maxCount, int initialChunkBytes)
    : maxCount_(std::max(maxCount, 1)), initialChunkBytes_(std::max(initialChunkBytes, 0)) {
  std::lock_guard<std::mutex> queueGuard(queueLock_);
  std::lock_guard<std::mutex> freeGuard(freeLock_);
  AddChunks(maxCount_);
}

CAudioChunkPool::~CAudioChunkPool() = default;

void CAudioChunkPool::AddChunks(int n) {
  chunks_.reserve(chunks_.size() + n);
  free_.reserve(chunks_.size() + n);
  // Room for every chunk in both lists, so moving chunks between them never allocates.
  queue_.reserve(chunks_.size() + n);
  for (int i = 0; i < n; ++i) {
    auto chunk = std::make_unique<CAudioChunk>();
    chunk->buffer.resize(initialChunkBytes_);
    // The reserves above keep both push_back calls from throwing, so free_ cannot be left with a
    // pointer that nothing owns.
    free_.push_back(chunk.get());
    chunks_.push_back(std::move(chunk));
  }
}

CAudioChunk* CAudioChunkPool::TakeFree() {
  std::lock_guard<std::mutex> guard(freeLock_);
  if (free_.empty()) return nullptr;
  CAudioChunk* chunk = free_.front();
  free_.erase(free_.begin());
  return chunk;
}

CAudioChunk* CAudioChunkPool::TakeQueued() {
  std::lock_guard<std::mutex> guard(queueLock_);
  if (queue_.empty()) return nullptr;
  CAudioChunk* chunk = queue_.front();
  queue_.erase(queue_.begin());
  return chunk;
}

void CAudioChunkPool::ReturnFree(CAudioChunk* chunk) {
  if (chunk == nullptr) return;
  std::lock_guard<std::mutex> guard(freeLock_);
  free_.push_back(chunk);
}

int CAudioChunkPool::QueuedCount() const {
  std::lock_guard<std::mutex> guard(queueLock_);
  return static_cast<int>(queue_.size());
}

bool CAudioChunkPool::Insert(CAudioChunk* chunk) {
  std::lock_guard<std::mutex> guard(queueLock_);
  auto at = queue_.begin();
  for (; at != queue_.end(); ++at) {
    if (SamePacket(**at, *chunk)) {
      std::lock_guard<std::mutex> freeGuard(freeLock_);
      free_.push_back(chunk);
      return false;
    }
    // The queue is sorted, so the first chunk that plays later marks the place: with 5, 6 and 9
    // queued, 7 goes in before 9.
    if (PlaysBefore(*chunk, **at)) break;
  }
  queue_.insert(at, chunk);
  return true;
}

void CAudioChunkPool::DropOldest(int n) {
  std::lock_guard<std::mutex> guard(queueLock_);
  std::lock_guard<std::mutex> freeGuard(freeLock_);
  // A negative n also takes the whole queue, and a large one is cut to its length: 10 with 4
  // queued moves 4.
  const size_t count = (n <= 0) ? queue_.size() : std::min<size_t>(n, queue_.size());
  free_.insert(free_.end(), queue_.begin(), queue_.begin() + count);
  queue_.erase(queue_.begin(), queue_.begin() + count);
}

int CAudioChunkPool::Resize(int n) {
  // The comparison is with the construction size, not the present one: a pool made with 60 and
  // grown to 80 answers 0 to 60 but 1 to 70, keeping its 80 chunks both times.
  if (n < kMinPoolSize || n == maxCount_) return 0;
  std::lock_guard<std::mutex> queueGuard(queueLock_);
  std::lock_guard<std::mutex> freeGuard(freeLock_);
  // Only growth beyond the construction size counts; the pool never shrinks.
  const int total = static_cast<int>(chunks_.size());
  if (n > total) AddChunks(n - total);
  return 1;
}

} // namespace OrvaLib
