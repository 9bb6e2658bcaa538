/*
 * Joins the capture thread, which queues blocks, to the playback thread, which asks for them,
 * through a bounded queue. The atomic running_ decides whether blocks are accepted, and Stop
 * closes the stream before it empties the queue.
 */
#include "device/direct_sound_play.h"

#include <cstring>
#include <vector>

namespace OrvaAudioPlayback {

CDirectSoundPlay::CDirectSoundPlay(std::unique_ptr<halvero::audio::PlaybackStream> stream, std::size_t queueBlocks)
    : stream_(std::move(stream)), queue_(queueBlocks) {}

CDirectSoundPlay::~CDirectSoundPlay() { Stop(); }

int CDirectSoundPlay::Start(const AudioDeviceTableEntry* entry) {
  Stop();
  if (!entry || !stream_) {
    lastError_ = "Create DirectSound Failed!";
    return 0;
  }
  // Blocks queued before the speaker runs would only add delay.
  queue_.Clear();
  // Set before open so that blocks captured while the device opens are already queued; a failed
  // open takes it back.
  running_ = true;
  if (!stream_->open(entry->backendId, {kSampleRateHz, kBlockMs}, *this)) {
    running_ = false;
    lastError_ = "Create DirectSound Failed!";
    return 0;
  }
  lastError_.clear();
  return 1;
}

void CDirectSoundPlay::Stop() {
  // The exchange lets one call do the closing; later calls return at once.
  if (!running_.exchange(false)) return;
  stream_->close();
  queue_.Clear();
}

void CDirectSoundPlay::Queue(const char* data, int length) {
  if (!running_.load()) return;
  queue_.Push(reinterpret_cast<const std::uint8_t*>(data), length);
}

void CDirectSoundPlay::onPlayback(std::uint8_t* data, int lengthBytes) {
  std::uint8_t block[kBlockBytes];
  const int popped = queue_.Pop(block, kBlockBytes);
  if (popped == 0) return;
  const int copied = std::min(popped, lengthBytes);
  std::memcpy(data, block, static_cast<std::size_t>(copied));
  // A short block is padded with zeros, which is silence in 16-bit sound.
  if (copied < lengthBytes) std::memset(data + copied, 0, static_cast<std::size_t>(lengthBytes - copied));
}

}  // namespace OrvaAudioPlayback
