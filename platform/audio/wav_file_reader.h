#pragma once
// Our RIFF/WAV reader: the header is parsed chunk by chunk (never taken as a fixed
// 44 bytes) and the audio is read from the "data" chunk only.
//
// Thread: one object is used by one thread at a time; the caller locks.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>

namespace halvero::audio {

struct WavFormat {
  std::uint16_t formatTag = 0;  // 1 = PCM
  std::uint16_t channels = 0;
  std::uint32_t sampleRateHz = 0;
  std::uint32_t bytesPerSecond = 0;
  std::uint16_t blockAlignBytes = 0;
  std::uint16_t bitsPerSample = 0;
};

struct WavLayout {
  WavFormat format;
  std::uint64_t dataOffsetBytes = 0;  // first audio byte from the file's start
  std::uint64_t dataBytes = 0;        // as the header states; the reader also stops at the file's end
};

// How much of a file's start the header must fit in (the "fmt " chunk and the start of
// the "data" chunk); real files carry at most a few small chunks before their audio.
inline constexpr std::size_t kWavHeadBytes = 64 * 1024;

// The layout of a RIFF "WAVE" file from its first bytes; nothing when the bytes are not a
// well-formed RIFF WAVE header with a "fmt " chunk before a "data" chunk.
std::optional<WavLayout> parseWavHeader(std::span<const std::uint8_t> head);

// 16-bit PCM, mono, 8000 Hz: the only format the engine sends in place of the microphone.
bool isEngineFormat(const WavFormat& format);
// Integer PCM of 8 or 16 bits, 1 to 8 channels, 1000 to 192000 Hz, with a block
// alignment that matches: what the local player converts and plays.
bool isPlayableFormat(const WavFormat& format);

class WavFileReader {
 public:
  WavFileReader() = default;
  ~WavFileReader() { close(); }
  WavFileReader(const WavFileReader&) = delete;
  WavFileReader& operator=(const WavFileReader&) = delete;

  // Closes first. False (and closed) when the file does not open or is not a WAV file in
  // the engine's format (with anyPcm: in a format isPlayableFormat accepts).
  bool open(const std::string& path, bool anyPcm = false);
  void close();
  bool isOpen() const { return file_ != nullptr; }
  const WavLayout& layout() const { return layout_; }

  // Up to lengthBytes of audio; fewer at the end of the data. Returns the count read.
  int read(std::uint8_t* data, int lengthBytes);
  // Back to the first audio byte.
  bool rewind();

 private:
  std::FILE* file_ = nullptr;
  WavLayout layout_;
  std::uint64_t leftBytes_ = 0;
};

}  // namespace halvero::audio
