#pragma once
// One PulseAudio stream on a main loop of its own: the connection to the server and the
// stream's set-up, each waited for with a bound, then the loop for the stream's thread
// to run. A thread that runs the loop itself never waits on libpulse's own thread.
//
// Thread: open and close on the owner's thread; iterate and stream() on the one thread
// that runs the loop between them. The loop has no lock: it belongs to one thread at a
// time, handed over by starting the stream's thread and handed back by joining it, so
// the owner joins that thread before close().

#include <pulse/pulseaudio.h>

#include <functional>

namespace halvero::audio {

class PulseLoop {
 public:
  PulseLoop() = default;
  PulseLoop(const PulseLoop&) = delete;
  PulseLoop& operator=(const PulseLoop&) = delete;
  ~PulseLoop() { close(); }

  // Connects to the server, has makeStream make and connect the stream on the context,
  // and waits until both are ready. False, with everything released, when no server
  // answers, the stream is refused or either takes longer than the bound.
  bool open(const std::function<pa_stream*(pa_context*)>& makeStream);
  void close();
  pa_stream* stream() const { return stream_; }
  // One pass of the loop, waiting at most timeoutUs; false when the loop failed.
  bool iterate(int timeoutUs);

 private:
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
};

}  // namespace halvero::audio
