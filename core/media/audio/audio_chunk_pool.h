#pragma once
// A bounded pool of packet buffers with a queue kept in playing order: the storage
// behind a jitter-buffer channel.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/media/audio/audio_block.h"

namespace OrvaLib {

// One pooled packet. The buffer grows to the largest packet it has held and never
// shrinks, so a running stream stops allocating once its sizes are known.
struct CAudioChunk {
  std::vector<uint8_t> buffer;
  int lengthBytes = 0;
  AudioBlock block;    // a copy of the packet's record; block.data points into buffer
  uint32_t epoch = 0;  // a new sender's numbering starts a later epoch, played after the older one
};

// Thread: the queue and the free list each have their own lock; where both are held the
// queue lock is taken first. The owning channel serialises its callers on top of that.
class CAudioChunkPool {
public:
  CAudioChunkPool(int maxCount, int initialChunkBytes);
  virtual ~CAudioChunkPool();
  CAudioChunkPool(const CAudioChunkPool&) = delete;
  CAudioChunkPool& operator=(const CAudioChunkPool&) = delete;

protected:
  CAudioChunk* TakeFree();           // null when none is free
  CAudioChunk* TakeQueued();         // the first queued chunk, null when the queue is empty
  void ReturnFree(CAudioChunk* chunk);
  int QueuedCount() const;
  // Puts the chunk in playing order; false (and the chunk back on the free list) when a
  // chunk of the same epoch and sequence number is already queued.
  bool Insert(CAudioChunk* chunk);
  // Moves up to n chunks from the front of the queue to the free list; n = 0 moves all.
  void DropOldest(int n);
  // Grows the pool to n chunks: 0 for n <= 14 or n equal to the maximum count, else 1
  // (a smaller n changes nothing). The maximum count itself never changes.
  int Resize(int n);
  int MaxCount() const { return maxCount_; }

private:
  void AddChunks(int n); // with both locks held

  const int maxCount_;
  const int initialChunkBytes_;
  mutable std::mutex queueLock_;
  std::mutex freeLock_;
  std::vector<CAudioChunk*> queue_; // guarded by queueLock_; playing order
  std::vector<CAudioChunk*> free_;  // guarded by freeLock_
  std::vector<std::unique_ptr<CAudioChunk>> chunks_; // owns every chunk; guarded by freeLock_
};

} // namespace OrvaLib
