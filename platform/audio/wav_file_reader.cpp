/*
 * Finds the audio in a WAV file and hands it out in pieces. open() loads the start of the file,
 * lets parseWavHeader() walk its chunks, checks the format, and keeps the layout only when all of
 * that succeeds. rewind() then moves to the first audio byte and sets the count of bytes left,
 * which read() lowers so that chunks after the audio are never returned as sound.
 */
#include "platform/audio/wav_file_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace halvero::audio {

namespace {

// Built byte by byte, so neither the host's byte order nor the pointer's alignment matters.
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

std::optional<WavLayout> parseWavHeader(std::span<const std::uint8_t> head) {
  if (head.size() < 12 || std::memcmp(head.data(), "RIFF", 4) != 0 ||
      std::memcmp(head.data() + 8, "WAVE", 4) != 0) {
    return std::nullopt;
  }
  WavLayout layout;
  bool haveFormat = false;
  std::size_t at = 12;
  // at never exceeds head.size(), so the unsigned subtraction cannot wrap.
  while (head.size() - at >= 8) {
    const std::uint8_t* chunk = head.data() + at;
    const std::uint64_t size = le32(chunk + 4);
    const std::size_t body = at + 8;
    if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) return std::nullopt;
      layout.dataOffsetBytes = body;
      // Not checked against head, since the audio normally runs on far beyond it.
      layout.dataBytes = size;
      return layout;
    }
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      // Only the 16 bytes common to PCM headers are read; a longer chunk's extra bytes are skipped
      // below.
      if (size < 16 || head.size() - body < 16) return std::nullopt;
      const std::uint8_t* f = head.data() + body;
      layout.format = {le16(f), le16(f + 2), le32(f + 4), le32(f + 8), le16(f + 12), le16(f + 14)};
      haveFormat = true;
    }
    // Chunks are padded to an even length.
    const std::uint64_t next = body + size + (size & 1);
    // A 5-byte chunk at 12 has its body at 20 and the next chunk at 26. The 64-bit sum keeps a
    // huge stated size from wrapping back into the buffer.
    if (next > head.size()) return std::nullopt;
    at = static_cast<std::size_t>(next);
  }
  return std::nullopt;
}

bool isEngineFormat(const WavFormat& format) {
  return format.formatTag == 1 && format.channels == 1 && format.sampleRateHz == 8000 &&
         format.bitsPerSample == 16 && format.blockAlignBytes == 2;
}

bool isPlayableFormat(const WavFormat& format) {
  if (format.formatTag != 1 || format.channels < 1 || format.channels > 8) return false;
  if (format.sampleRateHz < 1000 || format.sampleRateHz > 192000) return false;
  if (format.bitsPerSample != 8 && format.bitsPerSample != 16) return false;
  // For example, 16-bit stereo needs 4 bytes a frame. The player divides by this value and indexes
  // by it.
  return format.blockAlignBytes == format.channels * format.bitsPerSample / 8;
}

bool WavFileReader::open(const std::string& path, bool anyPcm) {
  close();
  file_ = std::fopen(path.c_str(), "rb");
  if (!file_) return false;
  std::vector<std::uint8_t> head(kWavHeadBytes);
  // Shrunk to what was read, so a short file is not parsed with zeros behind it.
  head.resize(std::fread(head.data(), 1, head.size(), file_));
  auto layout = parseWavHeader(head);
  if (!layout || !(anyPcm ? isPlayableFormat(layout->format) : isEngineFormat(layout->format))) {
    close();
    return false;
  }
  layout_ = *layout;
  if (!rewind()) {
    close();
    return false;
  }
  return true;
}

void WavFileReader::close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  leftBytes_ = 0;
}

int WavFileReader::read(std::uint8_t* data, int lengthBytes) {
  if (!file_ || lengthBytes <= 0) return 0;
  const auto wanted = static_cast<std::size_t>(
      std::min<std::uint64_t>(leftBytes_, static_cast<std::uint64_t>(lengthBytes)));
  const std::size_t got = std::fread(data, 1, wanted, file_);
  leftBytes_ -= got;
  if (got < wanted) leftBytes_ = 0;  // the file is shorter than its header says
  return static_cast<int>(got);
}

bool WavFileReader::rewind() {
  if (!file_) return false;
  if (std::fseek(file_, static_cast<long>(layout_.dataOffsetBytes), SEEK_SET) != 0) return false;
  leftBytes_ = layout_.dataBytes;
  return true;
}

}  // namespace halvero::audio
