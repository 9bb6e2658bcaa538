#pragma once
// Send buffers for conference audio: allocated once and recycled, so the send path
// allocates nothing in steady state. A buffer holds up to 1024 bytes of encoded audio and
// then the data length as a 32-bit int in bytes 1024 to 1027.
//
// Thread: any thread; one lock guards the free list. Buffers are freed only by the pool's
// destructor (or free()), after every user has given its buffers back.

#include <cstdint>
#include <mutex>
#include <vector>

#include "core/media/rtp/audio_channel_owner.h"

namespace halvero::media {

inline constexpr int kPacketDataMaxBytes = static_cast<int>(rtp::kPacketBufferDataBytes);

class AudioPacketPool {
 public:
  explicit AudioPacketPool(int buffers = 0);
  ~AudioPacketPool() { free(); }
  AudioPacketPool(const AudioPacketPool&) = delete;
  AudioPacketPool& operator=(const AudioPacketPool&) = delete;

  // A buffer holding a copy of the data and its length; a new buffer when none is free.
  // Null for data over 1024 bytes or a negative length.
  std::uint8_t* take(const std::uint8_t* data, int lengthBytes);
  // A null buffer is ignored.
  void give(std::uint8_t* buffer);
  void free();
  std::size_t freeCount() const;

  static int lengthOf(const std::uint8_t* buffer);

 private:
  mutable std::mutex mutex_;
  std::vector<std::uint8_t*> free_;  // guarded by mutex_
};

}  // namespace halvero::media
