#pragma once
// A capture device without hardware: the backend id is the path of a WAV file in the
// engine's format, played over and over at the real-time block rate.
//
// Thread: open/close on the owner's thread; the sink runs on the device's paced thread.

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/audio/audio_stream.h"
#include "platform/audio/paced_block_thread.h"
#include "platform/audio/wav_file_reader.h"

namespace halvero::audio {

class FileSourceCapture : public CaptureStream {
 public:
  ~FileSourceCapture() override { close(); }
  bool open(const std::string& backendId, const AudioStreamFormat& format,
            CaptureSink& sink) override;
  void close() override;

 private:
  void step();

  WavFileReader reader_;
  CaptureSink* sink_ = nullptr;
  std::vector<std::uint8_t> block_;
  PacedBlockThread thread_;
};

// A playback device without hardware: asks for a block at the real-time rate and drops it
// (after showing it to the observer, when one is given).
class NullSinkPlayback : public PlaybackStream {
 public:
  using Observer = std::function<void(const std::uint8_t* data, int lengthBytes)>;
  explicit NullSinkPlayback(Observer observer = nullptr) : observer_(std::move(observer)) {}
  ~NullSinkPlayback() override { close(); }
  bool open(const std::string& backendId, const AudioStreamFormat& format,
            PlaybackSource& source) override;
  void close() override;

 private:
  Observer observer_;
  PlaybackSource* source_ = nullptr;
  std::vector<std::uint8_t> block_;
  PacedBlockThread thread_;
};

}  // namespace halvero::audio
