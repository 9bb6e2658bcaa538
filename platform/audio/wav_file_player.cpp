#include "platform/audio/wav_file_player.h"

#include <cstring>

#include "platform/audio/pulse_playback.h"

namespace halvero::audio {

WavFilePlayer::WavFilePlayer(std::unique_ptr<PlaybackStream> stream)
    : stream_(stream ? std::move(stream) : std::make_unique<PulsePlayback>()) {}

WavFilePlayer::~WavFilePlayer() { stop(); }

void WavFilePlayer::stop() {
  std::lock_guard lock(mutex_);
  stopLocked();
}

void WavFilePlayer::stopLocked() {
  if (open_) stream_->close();  // joins the stream's thread
  open_ = false;
  reader_.close();
  finished_ = true;
}

bool WavFilePlayer::play(const std::string& path) {
  std::lock_guard lock(mutex_);
  stopLocked();
  if (!reader_.open(path)) return false;
  finished_ = false;
  AudioStreamFormat format;
  format.sampleRateHz = 8000;
  format.blockMs = 20;
  open_ = stream_->open("", format, *this);
  if (!open_) stopLocked();
  return open_;
}

void WavFilePlayer::onPlayback(std::uint8_t* data, int lengthBytes) {
  int filled = finished_ ? 0 : reader_.read(data, lengthBytes);
  if (filled < 0) filled = 0;
  if (filled < lengthBytes) {
    finished_ = true;
    std::memset(data + filled, 0, static_cast<std::size_t>(lengthBytes - filled));
  }
}

}  // namespace halvero::audio
