#pragma once
// Capture from an ALSA PCM on a thread of our own that reads one period (one block) at a
// time with blocking reads.
//
// Thread: open/close on the owner's thread; the sink runs on the capture thread.

#include <alsa/asoundlib.h>

#include <atomic>
#include <cstdint>

#include "platform/audio/audio_stream.h"
#include "platform/audio/stream_thread.h"

namespace halvero::audio {

class AlsaPcmCapture : public CaptureStream {
 public:
  ~AlsaPcmCapture() override { close(); }
  bool open(const std::string& backendId, const AudioStreamFormat& format,
            CaptureSink& sink) override;
  void close() override;
  std::int64_t latencyUs() const override { return latencyUs_; }

 private:
  void run();

  snd_pcm_t* pcm_ = nullptr;
  CaptureSink* sink_ = nullptr;
  std::atomic<std::int64_t> latencyUs_{0};
  std::int64_t periodUs_ = 0;
  int rateHz_ = 8000;
  StreamThread thread_;
};

}  // namespace halvero::audio
