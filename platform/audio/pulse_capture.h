#pragma once
// Capture from a PulseAudio source: our own thread runs the stream's main loop, gathers
// the fragments the server hands over into whole blocks and gives each to the sink as it
// fills. While the thread is held up, the server keeps up to kPulseCaptureHeldBlocks of
// what it captures (pulse_stream.h), besides what is already on its way to us: the held
// stretch then arrives whole, in a burst, and nothing is lost in the server. The thread
// never waits for the server longer than one block's time, so close() returns within
// about a block (plus the sink's call in progress) even when the server has stalled.
// A server that goes away ends the thread, after the sink's onDeviceLost.
//
// Thread: open/close on the owner's thread; the sink runs on the capture thread. The
// thread only reads and hands blocks on: the sink is the place for any other work, and
// must return promptly.

#include <cstdint>

#include "platform/audio/audio_stream.h"
#include "platform/audio/fragment_blocks.h"
#include "platform/audio/pulse_device_stream.h"

namespace halvero::audio {

class PulseCapture : public CaptureStream {
 public:
  ~PulseCapture() override { close(); }
  // False when no server answers within a bounded wait or the source refuses the stream.
  // An empty backendId means the server's default source.
  bool open(const std::string& backendId, const AudioStreamFormat& format,
            CaptureSink& sink) override;
  void close() override { stream_.close(); }
  // Sound captured by the server and not yet read, in microseconds; 0 when closed.
  std::int64_t latencyUs() const override { return stream_.latencyUs(); }

 private:
  void run();
  bool readSome();  // false when the server went away

  CaptureSink* sink_ = nullptr;
  FragmentBlocks blocks_;  // the capture thread's while it runs
  PulseDeviceStream stream_;
};

}  // namespace halvero::audio
