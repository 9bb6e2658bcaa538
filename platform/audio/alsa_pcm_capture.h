#pragma once
// Capture from an ALSA PCM on a thread of our own that reads one period (one block) at a
// time with blocking reads and hands each block to the sink as it is read.
//
// Thread: open/close on the owner's thread; the sink runs on the capture thread.

#include <cstdint>

#include "platform/audio/alsa_pcm_stream.h"
#include "platform/audio/audio_stream.h"

namespace halvero::audio {

class AlsaPcmCapture : public CaptureStream {
 public:
  ~AlsaPcmCapture() override { close(); }
  bool open(const std::string& backendId, const AudioStreamFormat& format,
            CaptureSink& sink) override;
  void close() override;
  std::int64_t latencyUs() const override { return pcm_.latencyUs(); }

 private:
  void run();

  CaptureSink* sink_ = nullptr;
  AlsaPcmStream pcm_;
};

}  // namespace halvero::audio
