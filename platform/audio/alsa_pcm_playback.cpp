#include "platform/audio/alsa_pcm_playback.h"

#include "platform/audio/alsa_pcm.h"

namespace halvero::audio {

namespace {
constexpr int kQueuedBlocks = 2;
}

bool AlsaPcmPlayback::open(const std::string& backendId, const AudioStreamFormat& format,
                           PlaybackSource& source) {
  close();
  pcm_ = openAlsaPcm(backendId, SND_PCM_STREAM_PLAYBACK, format, kQueuedBlocks);
  if (!pcm_) return false;
  source_ = &source;
  block_.assign(static_cast<size_t>(format.blockBytes()), 0);
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
  return true;
}

void AlsaPcmPlayback::close() {
  if (!pcm_) return;
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  snd_pcm_drop(pcm_);
  snd_pcm_close(pcm_);
  pcm_ = nullptr;
  source_ = nullptr;
}

void AlsaPcmPlayback::run() {
  const auto frames = static_cast<snd_pcm_uframes_t>(block_.size() / 2);
  while (!stopping_) {
    source_->onPlayback(block_.data(), static_cast<int>(block_.size()));
    size_t written = 0;
    while (written < frames && !stopping_) {
      // Wait for room with a bound, so close() never hangs on a stalled device.
      int ready = snd_pcm_wait(pcm_, kAlsaWaitMs);
      if (ready == 0) continue;
      snd_pcm_sframes_t put = ready < 0 ? ready
                                        : snd_pcm_writei(pcm_, block_.data() + written * 2,
                                                         frames - written);
      if (put == -EAGAIN) continue;
      if (put < 0) {
        // An underrun: prepare again and go on with the rest of this block.
        if (snd_pcm_recover(pcm_, static_cast<int>(put), 1) < 0) return;
        continue;
      }
      written += static_cast<size_t>(put);
    }
  }
}

}  // namespace halvero::audio
