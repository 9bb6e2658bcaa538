#include "platform/audio/pulse_capture.h"

#include "platform/audio/pulse_stream.h"

namespace halvero::audio {

bool PulseCapture::open(const std::string& backendId, const AudioStreamFormat& format,
                        CaptureSink& sink) {
  close();
  stream_ = openPulseStream(backendId, PA_STREAM_RECORD, format);
  if (!stream_) return false;
  sink_ = &sink;
  block_.assign(static_cast<size_t>(format.blockBytes()), 0);
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
  return true;
}

void PulseCapture::close() {
  if (!stream_) return;
  stopping_ = true;
  // A read returns within one block while the server runs, and fails at once when it
  // has gone, so the join is bounded.
  if (thread_.joinable()) thread_.join();
  pa_simple_free(stream_);
  stream_ = nullptr;
  sink_ = nullptr;
}

void PulseCapture::run() {
  int error = 0;
  while (!stopping_) {
    if (pa_simple_read(stream_, block_.data(), block_.size(), &error) < 0) return;
    sink_->onCaptured(block_.data(), static_cast<int>(block_.size()));
  }
}

}  // namespace halvero::audio
