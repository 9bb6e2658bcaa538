#pragma once
// A small WAV player for the sound effects: one effect at a time on the default sound
// output; a new effect stops the one before. Files must be 16-bit mono PCM at 8000 Hz,
// as the program's own effects are.
//
// Thread: Play and the destructor on the GUI thread; the file is read on the playback
// stream's thread while it plays.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/audio/audio_stream.h"
#include "platform/audio/wav_file_reader.h"

class SoundEffectPlayer : private halvero::audio::PlaybackSource {
 public:
  // stream: the output; null plays on PulseAudio.
  explicit SoundEffectPlayer(std::unique_ptr<halvero::audio::PlaybackStream> stream = nullptr);
  ~SoundEffectPlayer() override;

  // False when the file cannot be played (missing, not a WAV file of that format, or no
  // sound output).
  bool Play(const std::string& path);
  void Stop();
  bool finished() const { return finished_.load(); }

 private:
  void onPlayback(std::uint8_t* data, int lengthBytes) override;

  std::unique_ptr<halvero::audio::PlaybackStream> stream_;
  halvero::audio::WavFileReader reader_;  // read only on the stream's thread while open
  std::atomic<bool> finished_{true};
  bool open_ = false;
};
