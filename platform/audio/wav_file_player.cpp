/*
 * Plays a WAV file by pulling it through a PlaybackStream: play() opens reader and stream, then
 * the stream calls onPlayback() for each block, where the file's frames are mixed down to mono
 * 16-bit samples. The file's sample rate goes to the stream unchanged. The reader and block buffer
 * are touched by play() and stopLocked() only while the stream is closed. At the end of the data
 * the stream keeps running on silence until stop(), the destructor or the next play() closes it.
 */
#include "platform/audio/wav_file_player.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>

#include "platform/audio/alsa_pcm_playback.h"
#include "platform/audio/audio_device_enumerator.h"
#include "platform/audio/pulse_playback.h"

namespace halvero::audio {

namespace {

// The stream and the device name of its default output.
std::pair<std::unique_ptr<PlaybackStream>, std::string> systemPlayback() {
  if (chooseSystemBackend()->kind() == AudioBackendKind::pulseAudio) return {std::make_unique<PulsePlayback>(), ""};
  return {std::make_unique<AlsaPcmPlayback>(), "default"};
}

// One frame of the file as a 16-bit sample: its channels' mean.
std::int16_t mixFrame(const std::uint8_t* frame, const WavFormat& format) {
  // The sum of at most eight 16-bit channels fits an int easily; stereo samples 1000 and 500 give
  // 750.
  int sum = 0;
  for (int c = 0; c < format.channels; ++c) {
    if (format.bitsPerSample == 8) {
      sum += (frame[c] - 128) * 256;  // 8-bit WAV samples are unsigned
    } else {
      sum += static_cast<std::int16_t>(frame[2 * c] | frame[2 * c + 1] << 8);
    }
  }
  return static_cast<std::int16_t>(sum / format.channels);
}

}  // namespace

WavFilePlayer::WavFilePlayer(std::unique_ptr<PlaybackStream> stream, std::string device)
    : stream_(std::move(stream)), device_(std::move(device)) {}

WavFilePlayer::~WavFilePlayer() { stop(); }

void WavFilePlayer::stop() {
  std::lock_guard lock(mutex_);
  stopLocked();
}

// The caller holds mutex_. The stream closes first, because its thread may still be reading the
// file that reader_.close() would take away.
void WavFilePlayer::stopLocked() {
  if (open_) stream_->close();  // joins the stream's thread
  open_ = false;
  reader_.close();
  finished_ = true;
}

bool WavFilePlayer::play(const std::string& path) {
  std::lock_guard lock(mutex_);
  stopLocked();
  if (!reader_.open(path, true)) return false;
  if (!stream_) std::tie(stream_, device_) = systemPlayback();
  const WavFormat& file = reader_.layout().format;
  AudioStreamFormat format;
  format.sampleRateHz = static_cast<int>(file.sampleRateHz);
  format.blockMs = kStreamBlockMs;
  fileBlock_.resize(static_cast<std::size_t>(format.blockBytes() / 2) * file.blockAlignBytes);
  // Cleared before the stream opens, as the first block may be asked for before open() returns.
  finished_ = false;
  open_ = stream_->open(device_, format, *this);
  if (!open_) stopLocked();
  return open_;
}

// Must not take mutex_: stopLocked() holds it while joining this thread.
void WavFilePlayer::onPlayback(std::uint8_t* data, int lengthBytes) {
  const WavFormat& file = reader_.layout().format;
  const int frames = lengthBytes / 2;
  int filledFrames = 0;
  if (!finished_ && file.blockAlignBytes > 0) {
    const std::size_t wanted = std::min(fileBlock_.size(), static_cast<std::size_t>(frames) * file.blockAlignBytes);
    const int got = reader_.read(fileBlock_.data(), static_cast<int>(wanted));
    // A cut-off last frame is dropped: 7 bytes of 4-byte frames make one frame.
    filledFrames = got > 0 ? got / file.blockAlignBytes : 0;
    for (int i = 0; i < filledFrames; ++i) {
      const std::int16_t sample = mixFrame(fileBlock_.data() + static_cast<std::size_t>(i) * file.blockAlignBytes, file);
      std::memcpy(data + 2 * i, &sample, 2);
    }
  }
  if (filledFrames < frames) {
    finished_ = true;
    std::memset(data + 2 * filledFrames, 0, static_cast<std::size_t>(lengthBytes - 2 * filledFrames));
  }
}

}  // namespace halvero::audio
