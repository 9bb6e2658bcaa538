/*
 * Plays one WAV file at a time: Play opens the reader and then the stream, whose thread pulls
 * blocks through onPlayback until Stop closes both.
 */
#include "app/shell/sound_effect_player.h"

#include <cstring>

#include "platform/audio/pulse_playback.h"

SoundEffectPlayer::SoundEffectPlayer(std::unique_ptr<halvero::audio::PlaybackStream> stream)
    : stream_(stream ? std::move(stream) : std::make_unique<halvero::audio::PulsePlayback>()) {}

SoundEffectPlayer::~SoundEffectPlayer() { Stop(); }

void SoundEffectPlayer::Stop() {
  if (open_) stream_->close();  // joins the stream's thread
  open_ = false;
  reader_.close();
  finished_ = true;
}

bool SoundEffectPlayer::Play(const std::string& path) {
  Stop();
  if (!reader_.open(path)) return false;
  // Cleared before the stream opens, since onPlayback may run at once and would give silence.
  finished_ = false;
  halvero::audio::AudioStreamFormat format;
  format.sampleRateHz = 8000;
  format.blockMs = 20;
  open_ = stream_->open("", format, *this);
  if (!open_) Stop();
  return open_;
}

void SoundEffectPlayer::onPlayback(std::uint8_t* data, int lengthBytes) {
  int filled = finished_ ? 0 : reader_.read(data, lengthBytes);
  if (filled < 0) filled = 0;
  // If 100 of 320 bytes are read, the other 220 become silence.
  if (filled < lengthBytes) {
    finished_ = true;
    std::memset(data + filled, 0, static_cast<std::size_t>(lengthBytes - filled));
  }
}
