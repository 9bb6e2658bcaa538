#pragma once
// A small WAV player: one file at a time on the default sound output, played in the
// background; a new file stops the one before. Any PCM file of 8 or 16 bits plays, at
// its own rate; its channels are mixed into the one of the output streams. The
// application's sound effects and the core's local playback both use it.
//
// Thread: play, stop and the destructor may come from any thread (one lock serialises
// them); the file is read on the playback stream's thread while it plays. stop and the
// destructor join that thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/audio_stream.h"
#include "platform/audio/wav_file_reader.h"

namespace halvero::audio {

class WavFilePlayer : private PlaybackSource {
 public:
  // stream: the output, on its device (a backend id, "" for the backend's default); null
  // plays on the system's sound system (PulseAudio's default sink when a server answers,
  // ALSA's "default" otherwise), chosen at the first play.
  explicit WavFilePlayer(std::unique_ptr<PlaybackStream> stream = nullptr, std::string device = {});
  ~WavFilePlayer() override;
  WavFilePlayer(const WavFilePlayer&) = delete;
  WavFilePlayer& operator=(const WavFilePlayer&) = delete;

  // False when the file cannot be played (missing, not a WAV file of that format, or no
  // sound output).
  bool play(const std::string& path);
  void stop();
  bool finished() const { return finished_.load(); }

 private:
  void onPlayback(std::uint8_t* data, int lengthBytes) override;
  void stopLocked();

  std::mutex mutex_;  // guards stream_ opening/closing and open_
  std::unique_ptr<PlaybackStream> stream_;
  std::string device_;
  WavFileReader reader_;  // read only on the stream's thread while open
  std::vector<std::uint8_t> fileBlock_;  // one output block's frames as the file has them
  std::atomic<bool> finished_{true};
  bool open_ = false;
};

}  // namespace halvero::audio
