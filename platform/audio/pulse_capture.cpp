#include "platform/audio/pulse_capture.h"

#include "platform/audio/pulse_stream.h"

namespace halvero::audio {

bool PulseCapture::open(const std::string& backendId, const AudioStreamFormat& format,
                        CaptureSink& sink) {
  close();
  stream_ = openPulseCapture(backendId, format);
  if (!stream_) return false;
  sink_ = &sink;
  thread_.start(format.blockBytes(), [this] { run(); });
  return true;
}

void PulseCapture::close() {
  if (!stream_) return;
  // A read returns within one block while the server runs, and fails at once when it
  // has gone, so the join is bounded.
  thread_.stop();
  pa_simple_free(stream_);
  stream_ = nullptr;
  sink_ = nullptr;
  latencyUs_ = 0;
}

void PulseCapture::run() {
  int error = 0;
  while (!thread_.stopping()) {
    if (pa_simple_read(stream_, thread_.block(), static_cast<size_t>(thread_.blockBytes()), &error) < 0) return;
    pa_usec_t latency = pa_simple_get_latency(stream_, &error);
    if (latency != static_cast<pa_usec_t>(-1)) latencyUs_ = latency;
    sink_->onCaptured(thread_.block(), thread_.blockBytes());
  }
}

}  // namespace halvero::audio
