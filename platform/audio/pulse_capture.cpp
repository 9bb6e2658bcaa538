#include "platform/audio/pulse_capture.h"

namespace halvero::audio {

bool PulseCapture::open(const std::string& backendId, const AudioStreamFormat& format,
                        CaptureSink& sink) {
  close();
  sink_ = &sink;
  blocks_.reset(static_cast<std::size_t>(format.blockBytes()));
  return stream_.open(PA_STREAM_RECORD, backendId, format, [this] { run(); });
}

void PulseCapture::run() {
  while (!stream_.stopping()) {
    if (!readSome()) {
      sink_->onDeviceLost();
      return;
    }
  }
}

bool PulseCapture::readSome() {
  pa_stream* const stream = stream_.stream();
  if (!stream_.ready()) return false;
  const void* data = nullptr;
  std::size_t length = 0;
  if (pa_stream_peek(stream, &data, &length) < 0) return false;
  // Nothing yet (and nothing to drop): wait for the server, a block's time at most, then
  // look at the stop flag.
  if (length == 0) return stream_.waitBlock();
  // data is null for a hole: sound the server lost, handed on as silence of its length.
  blocks_.add(data, length, [this](std::uint8_t* block, std::size_t blockBytes) {
    sink_->onCaptured(block, static_cast<int>(blockBytes));
  });
  if (pa_stream_drop(stream) < 0) return false;
  stream_.noteLatency();
  return true;
}

}  // namespace halvero::audio
