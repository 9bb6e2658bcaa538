/*
 * Runs a sink or a source from a paced thread with no sound hardware: one side loops a file into
 * blocks, the other asks for blocks and drops them. Each open sets the buffer and the client
 * before it starts the thread, and each close stops the thread before it clears the client.
 */
#include "platform/audio/file_source_capture.h"

#include <algorithm>

namespace halvero::audio {

bool FileSourceCapture::open(const std::string& backendId, const AudioStreamFormat& format,
                             CaptureSink& sink) {
  close();
  // The reader comes last, so a refused format opens no file.
  if (!format.valid() || format.sampleRateHz != 8000 || !reader_.open(backendId)) return false;
  block_.assign(static_cast<size_t>(format.blockBytes()), 0);
  sink_ = &sink;
  thread_.start(format.blockMs, [this] { step(); });
  return true;
}

void FileSourceCapture::close() {
  thread_.stop();
  reader_.close();
  sink_ = nullptr;
}

void FileSourceCapture::step() {
  int filled = 0;
  const int length = static_cast<int>(block_.size());
  // Two passes at most: the end of the file, then its start again.
  for (int pass = 0; pass < 2 && filled < length; ++pass) {
    // With 320-byte blocks and 100 bytes left, the first pass takes 100 and the second 220 from
    // the start.
    filled += reader_.read(block_.data() + filled, length - filled);
    if (filled < length) reader_.rewind();
  }
  std::fill(block_.begin() + filled, block_.end(), 0);
  sink_->onCaptured(block_.data(), length);
}

bool NullSinkPlayback::open(const std::string&, const AudioStreamFormat& format,
                            PlaybackSource& source) {
  close();
  if (!format.valid()) return false;
  block_.assign(static_cast<size_t>(format.blockBytes()), 0);
  source_ = &source;
  thread_.start(format.blockMs, [this] {
    source_->onPlayback(block_.data(), static_cast<int>(block_.size()));
    if (observer_) observer_(block_.data(), static_cast<int>(block_.size()));
  });
  return true;
}

void NullSinkPlayback::close() {
  thread_.stop();
  source_ = nullptr;
}

}  // namespace halvero::audio
