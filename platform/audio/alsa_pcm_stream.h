#pragma once
// One ALSA PCM stream, capture or playback, on a real-time thread of our own: the PCM and
// the thread, and the move of one block between the thread's block and the device with
// blocking transfers. The capture and playback streams differ only in what they do
// around that move.
//
// Thread: open/close on the owner's thread; moveBlock, noteLatency and keepRealTime on
// the stream's thread.

#include <alsa/asoundlib.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/audio/alsa_pcm.h"
#include "platform/audio/audio_stream.h"
#include "platform/audio/stream_thread.h"

namespace halvero::audio {

class AlsaPcmStream {
 public:
  enum class Moved { block, stopping, lost };

  ~AlsaPcmStream() { close(); }
  // Opens the PCM (and starts a capture) and runs body on the stream's thread. False when
  // the PCM does not open with the format. keepQueuedPeriods as openAlsaPcm's.
  bool open(const std::string& name, snd_pcm_stream_t direction, const AudioStreamFormat& format,
            int keepQueuedPeriods, std::function<void()> body);
  void close();
  std::int64_t latencyUs() const { return latencyUs_; }

  std::uint8_t* block() { return thread_.block(); }
  int blockBytes() const { return thread_.blockBytes(); }
  // Reads (capture) or writes (playback) the whole block. An overrun or underrun calls
  // onXrun and goes on: a capture starts its block again (the sound read so far no longer
  // joins what comes next), a playback writes the rest of its block after the silence.
  // The device is waited for a bounded time at once, so a stop is seen promptly even
  // when the device stalls. lost: the device failed for good (unplugged, server gone).
  template <typename OnXrun>
  Moved moveBlock(OnXrun&& onXrun);
  // Whether the thread goes on after a move; a client (sink or source) whose device was
  // lost is told so first.
  template <typename Client>
  static bool goesOn(Moved moved, Client& client) {
    if (moved == Moved::lost) client.onDeviceLost();
    return moved == Moved::block;
  }
  // Reads what the device holds (captured and not read, or written and not heard).
  void noteLatency();
  // The guard against a device that neither blocks nor paces (real_time_guard.h).
  void keepRealTime() { thread_.keepRealTime(periodUs_); }

 private:
  snd_pcm_sframes_t transfer(std::size_t doneFrames, std::size_t frames);

  snd_pcm_t* pcm_ = nullptr;
  bool capture_ = false;
  std::atomic<std::int64_t> latencyUs_{0};
  std::int64_t periodUs_ = 0;
  int rateHz_ = 8000;
  StreamThread thread_;
};

template <typename OnXrun>
AlsaPcmStream::Moved AlsaPcmStream::moveBlock(OnXrun&& onXrun) {
  const auto frames = static_cast<std::size_t>(thread_.blockBytes() / 2);
  std::size_t done = 0;
  while (done < frames) {
    if (thread_.stopping()) return Moved::stopping;
    const int ready = snd_pcm_wait(pcm_, kAlsaWaitMs);
    if (ready == 0) continue;
    const snd_pcm_sframes_t moved = ready < 0 ? ready : transfer(done, frames);
    if (moved == -EAGAIN) continue;
    if (moved < 0) {
      if (snd_pcm_recover(pcm_, static_cast<int>(moved), 1) < 0) return Moved::lost;
      if (capture_) {
        snd_pcm_start(pcm_);
        done = 0;
      }
      onXrun();
      continue;
    }
    done += static_cast<std::size_t>(moved);
  }
  return Moved::block;
}

}  // namespace halvero::audio
