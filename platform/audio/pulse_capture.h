#pragma once
// Capture from a PulseAudio source: the server keeps a ring of blocks, our own thread
// reads one whole block at a time and hands it to the sink.
//
// Thread: open/close on the owner's thread; the sink runs on the capture thread.

#include <pulse/simple.h>

#include <atomic>
#include <cstdint>

#include "platform/audio/audio_stream.h"
#include "platform/audio/stream_thread.h"

namespace halvero::audio {

class PulseCapture : public CaptureStream {
 public:
  ~PulseCapture() override { close(); }
  bool open(const std::string& backendId, const AudioStreamFormat& format,
            CaptureSink& sink) override;
  void close() override;
  // Sound captured by the server and not yet read, in microseconds; 0 when closed.
  std::int64_t latencyUs() const override { return static_cast<std::int64_t>(latencyUs_.load()); }

 private:
  void run();

  pa_simple* stream_ = nullptr;
  CaptureSink* sink_ = nullptr;
  std::atomic<std::uint64_t> latencyUs_{0};
  StreamThread thread_;
};

}  // namespace halvero::audio
