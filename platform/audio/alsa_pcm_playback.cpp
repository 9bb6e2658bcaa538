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
  periodUs_ = static_cast<std::int64_t>(format.blockMs) * 1000;
  rateHz_ = format.sampleRateHz;
  latencyUs_ = 0;
  thread_.start(format.blockBytes(), [this] { run(); });
  return true;
}

void AlsaPcmPlayback::close() {
  if (!pcm_) return;
  thread_.stop();
  snd_pcm_drop(pcm_);
  snd_pcm_close(pcm_);
  pcm_ = nullptr;
  source_ = nullptr;
}

void AlsaPcmPlayback::run() {
  const auto frames = static_cast<snd_pcm_uframes_t>(thread_.blockBytes() / 2);
  while (!thread_.stopping()) {
    // Read as the source is asked: what is queued now ends with the block written last.
    snd_pcm_sframes_t queued = 0;
    if (snd_pcm_delay(pcm_, &queued) == 0 && queued >= 0) latencyUs_ = queued * 1000000 / rateHz_;
    source_->onPlayback(thread_.block(), thread_.blockBytes());
    size_t written = 0;
    while (written < frames && !thread_.stopping()) {
      // Wait for room with a bound, so close() never hangs on a stalled device.
      int ready = snd_pcm_wait(pcm_, kAlsaWaitMs);
      if (ready == 0) continue;
      snd_pcm_sframes_t put = ready < 0 ? ready
                                        : snd_pcm_writei(pcm_, thread_.block() + written * 2,
                                                         frames - written);
      if (put == -EAGAIN) continue;
      if (put < 0) {
        // An underrun: prepare again and go on with the rest of this block, which the
        // device now plays later than the blocks before it said.
        if (snd_pcm_recover(pcm_, static_cast<int>(put), 1) < 0) return;
        source_->onPlaybackGap();
        continue;
      }
      written += static_cast<size_t>(put);
    }
    thread_.keepRealTime(periodUs_);
  }
}

}  // namespace halvero::audio
