#include "platform/audio/alsa_pcm_capture.h"

#include "platform/audio/alsa_pcm.h"

namespace halvero::audio {

bool AlsaPcmCapture::open(const std::string& backendId, const AudioStreamFormat& format,
                          CaptureSink& sink) {
  close();
  pcm_ = openAlsaPcm(backendId, SND_PCM_STREAM_CAPTURE, format, 0);
  if (!pcm_) return false;
  if (snd_pcm_start(pcm_) < 0) {
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
    return false;
  }
  sink_ = &sink;
  periodUs_ = static_cast<std::int64_t>(format.blockMs) * 1000;
  rateHz_ = format.sampleRateHz;
  latencyUs_ = 0;
  thread_.start(format.blockBytes(), [this] { run(); });
  return true;
}

void AlsaPcmCapture::close() {
  if (!pcm_) return;
  thread_.stop();
  snd_pcm_drop(pcm_);
  snd_pcm_close(pcm_);
  pcm_ = nullptr;
  sink_ = nullptr;
}

void AlsaPcmCapture::run() {
  const auto frames = static_cast<snd_pcm_uframes_t>(thread_.blockBytes() / 2);
  size_t filledFrames = 0;
  while (!thread_.stopping()) {
    // The bounded wait keeps close() prompt even when the device stalls.
    int ready = snd_pcm_wait(pcm_, kAlsaWaitMs);
    if (ready < 0) {
      if (snd_pcm_recover(pcm_, ready, 1) < 0) return;
      snd_pcm_start(pcm_);
      filledFrames = 0;
      sink_->onCaptureLost();
      continue;
    }
    if (ready == 0) continue;
    snd_pcm_sframes_t got =
        snd_pcm_readi(pcm_, thread_.block() + filledFrames * 2, frames - filledFrames);
    if (got == -EAGAIN) continue;
    if (got < 0) {
      // An overrun loses sound; start again on a clean block.
      if (snd_pcm_recover(pcm_, static_cast<int>(got), 1) < 0) return;
      snd_pcm_start(pcm_);
      filledFrames = 0;
      sink_->onCaptureLost();
      continue;
    }
    filledFrames += static_cast<size_t>(got);
    if (filledFrames < frames) continue;
    filledFrames = 0;
    snd_pcm_sframes_t waiting = 0;
    if (snd_pcm_delay(pcm_, &waiting) == 0 && waiting >= 0) latencyUs_ = waiting * 1000000 / rateHz_;
    sink_->onCaptured(thread_.block(), thread_.blockBytes());
    thread_.keepRealTime(periodUs_);
  }
}

}  // namespace halvero::audio
