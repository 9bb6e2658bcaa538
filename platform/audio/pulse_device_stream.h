#pragma once
// One PulseAudio stream, capture or playback, on a real-time thread of our own that runs
// the stream's main loop: its opening and closing, which the capture and playback
// streams share, and what their threads share (the loop, the block, the latency).
//
// Thread: open/close on the owner's thread; the rest on the stream's thread, which owns
// the main loop between open and close (pulse_loop.h).

#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/audio/audio_stream.h"
#include "platform/audio/pulse_loop.h"
#include "platform/audio/stream_thread.h"

namespace halvero::audio {

class PulseDeviceStream {
 public:
  ~PulseDeviceStream() { close(); }
  // Connects the stream (backendId "": the server's default device) and runs body on the
  // stream's thread. False when no server answers within a bounded wait or the device
  // refuses the stream.
  bool open(pa_stream_direction_t direction, const std::string& backendId, const AudioStreamFormat& format,
            std::function<void()> body);
  // The thread's waits are bounded by a block, so the join is too; only then is the loop
  // (which the thread runs) released.
  void close();
  // Sound held by the server (captured and not read, or written and not heard), in
  // microseconds; 0 when closed.
  std::int64_t latencyUs() const { return static_cast<std::int64_t>(latencyUs_.load()); }

  pa_stream* stream() const { return loop_.stream(); }
  bool stopping() const { return thread_.stopping(); }
  std::uint8_t* block() { return thread_.block(); }
  int blockBytes() const { return thread_.blockBytes(); }
  // Waits for the server a block's time at most; false when the loop failed.
  bool waitBlock() { return loop_.iterate(static_cast<int>(periodUs_)); }
  // Runs what is due without waiting (sends a write); false when the loop failed.
  bool dispatch() { return loop_.iterate(0); }
  bool ready() const { return pa_stream_get_state(loop_.stream()) == PA_STREAM_READY; }
  void noteLatency();

 private:
  PulseLoop loop_;
  std::int64_t periodUs_ = 0;
  std::atomic<std::uint64_t> latencyUs_{0};
  StreamThread thread_;
};

}  // namespace halvero::audio
