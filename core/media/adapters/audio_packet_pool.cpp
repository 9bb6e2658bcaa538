/*
 * Recycles fixed-size heap buffers through a last-in, first-out free list: take pops one or
 * allocates, and give pushes it back. The list holds idle buffers only, so those still out are not
 * freed with it, and it can grow past its starting count.
 */
#include "core/media/adapters/audio_packet_pool.h"

#include <cstring>

namespace halvero::media {

AudioPacketPool::AudioPacketPool(int buffers) {
  // A negative count would turn into a huge size_t, so it reserves nothing.
  free_.reserve(static_cast<std::size_t>(buffers > 0 ? buffers : 0));
  for (int i = 0; i < buffers; ++i) free_.push_back(new std::uint8_t[rtp::PACKET_BUFFER_SIZE]);
}

std::uint8_t* AudioPacketPool::take(const std::uint8_t* data, int lengthBytes) {
  if (lengthBytes < 0 || lengthBytes > kPacketDataMaxBytes || (data == nullptr && lengthBytes > 0)) return nullptr;
  std::uint8_t* buffer = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      buffer = free_.back();
      free_.pop_back();
    }
  }
  // Allocation and copying happen outside the lock, since the buffer already belongs to this
  // caller alone.
  if (buffer == nullptr) buffer = new std::uint8_t[rtp::PACKET_BUFFER_SIZE];
  if (lengthBytes > 0) std::memcpy(buffer, data, static_cast<std::size_t>(lengthBytes));
  const std::int32_t length = lengthBytes;
  std::memcpy(buffer + kPacketDataMaxBytes, &length, sizeof length);
  return buffer;
}

void AudioPacketPool::give(std::uint8_t* buffer) {
  if (buffer == nullptr) return;
  std::lock_guard lock(mutex_);
  free_.push_back(buffer);
}

void AudioPacketPool::free() {
  std::lock_guard lock(mutex_);
  for (std::uint8_t* buffer : free_) delete[] buffer;
  free_.clear();
}

std::size_t AudioPacketPool::freeCount() const {
  std::lock_guard lock(mutex_);
  return free_.size();
}

int AudioPacketPool::lengthOf(const std::uint8_t* buffer) {
  std::int32_t length = 0;
  std::memcpy(&length, buffer + kPacketDataMaxBytes, sizeof length);
  return length;
}

}  // namespace halvero::media
