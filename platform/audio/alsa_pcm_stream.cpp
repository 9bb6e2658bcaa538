/*
 * Ties one PCM handle to the thread that moves its blocks. open readies the handle and timing
 * fields before the thread starts, as the body uses them at once; close undoes this in reverse.
 */
#include "platform/audio/alsa_pcm_stream.h"

namespace halvero::audio {

bool AlsaPcmStream::open(const std::string& name, snd_pcm_stream_t direction, const AudioStreamFormat& format,
                         int keepQueuedPeriods, std::function<void()> body) {
  close();
  pcm_ = openAlsaPcm(name, direction, format, keepQueuedPeriods);
  if (pcm_ == nullptr) return false;
  capture_ = direction == SND_PCM_STREAM_CAPTURE;
  // moveBlock waits before it reads, so a capture must already be running; playback starts itself
  // at its start threshold.
  if (capture_ && snd_pcm_start(pcm_) < 0) {
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
    return false;
  }
  periodUs_ = format.blockUs();
  rateHz_ = format.sampleRateHz;
  latencyUs_ = 0;
  // A sound card's thread: starved behind busy threads it would overrun or underrun.
  thread_.start(format.blockBytes(), std::move(body), true);
  return true;
}

void AlsaPcmStream::close() {
  if (pcm_ == nullptr) return;
  // The thread uses pcm_, so it stops before the handle goes.
  thread_.stop();
  snd_pcm_drop(pcm_);
  snd_pcm_close(pcm_);
  pcm_ = nullptr;
}

snd_pcm_sframes_t AlsaPcmStream::transfer(std::size_t doneFrames, std::size_t frames) {
  std::uint8_t* at = thread_.block() + doneFrames * 2;
  return capture_ ? snd_pcm_readi(pcm_, at, frames - doneFrames) : snd_pcm_writei(pcm_, at, frames - doneFrames);
}

void AlsaPcmStream::noteLatency() {
  snd_pcm_sframes_t frames = 0;
  // 320 frames at 8000 Hz are 40000 us; a failed or negative reading keeps the last value.
  if (snd_pcm_delay(pcm_, &frames) == 0 && frames >= 0) latencyUs_ = frames * 1000000 / rateHz_;
}

}  // namespace halvero::audio
