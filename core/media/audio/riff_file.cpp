/*
 * Writes a PCM WAV file through a descriptor it owns. Open writes a 44-byte header with sizes for
 * an empty file, Write appends data and counts it in dataBytes_, and Close pads the data, trims
 * the file and fills in the final sizes. A failed write stops further data, but Close still makes
 * the header match what was kept.
 */
#include "core/media/audio/riff_file.h"

#include <cerrno>
#include <cstring>
#include <limits>

#include <unistd.h>

namespace OrvaLib {

namespace {
constexpr uint32_t kHeaderBytes = 44;  // RIFF header, "fmt " chunk, "data" chunk header
constexpr uint32_t kRiffSizeOffset = 4;
constexpr uint32_t kDataSizeOffset = 40;
// The RIFF size field counts everything after it; it must stay within 32 bits.
constexpr uint32_t kMaxDataBytes = std::numeric_limits<uint32_t>::max() - (kHeaderBytes - 8) - 1;

void PutLe16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

// Shifting gives the byte order RIFF needs on any host: 8000 (0x1F40) becomes 40 1F 00 00.
void PutLe32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// pwrite leaves the file position alone; a short write counts as failure.
bool WriteAt(int fd, uint32_t offset, uint32_t value) {
  uint8_t bytes[4];
  PutLe32(bytes, value);
  return ::pwrite(fd, bytes, 4, offset) == 4;
}
}  // namespace

RIFFFile::~RIFFFile() { Close(); }

// Ends any file still open, then takes fd over: each failing return closes it.
bool RIFFFile::Open(int fd, const char* path, const halvero::audio::WavFormat* format, int mode) {
  Close();
  path_ = path != nullptr ? path : "";
  if (mode != kRiffModeWrite) {
    if (fd >= 0) ::close(fd);
    lastError_ = "unknown format";
    return false;
  }
  if (fd < 0) {
    lastError_ = "create file error";
    return false;
  }
  if (format == nullptr) {
    ::close(fd);
    lastError_ = "pcm format is invalid";
    return false;
  }
  uint8_t header[kHeaderBytes] = {};
  std::memcpy(header, "RIFF", 4);
  PutLe32(header + 4, kHeaderBytes - 8);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  PutLe32(header + 16, 16);
  PutLe16(header + 20, format->formatTag);
  PutLe16(header + 22, format->channels);
  PutLe32(header + 24, format->sampleRateHz);
  PutLe32(header + 28, format->bytesPerSecond);
  PutLe16(header + 32, format->blockAlignBytes);
  PutLe16(header + 34, format->bitsPerSample);
  std::memcpy(header + 36, "data", 4);
  PutLe32(header + 40, 0);
  // Set before the header is written because WriteAll writes to fd_.
  fd_ = fd;
  failed_ = false;
  dataBytes_ = 0;
  size_t written = 0;
  if (!WriteAll(header, sizeof header, &written)) {
    ::close(fd_);
    // Keeps a later Close from closing the same descriptor number again, which might by then
    // belong to another file.
    fd_ = -1;
    lastError_ = "Can not create Riff chunk(mmioCreateChunk)";
    return false;
  }
  mode_ = kRiffModeWrite;
  return true;
}

// On failure, written still tells how many bytes reached the file, which Write and Close rely on.
bool RIFFFile::WriteAll(const void* bytes, size_t count, size_t* written) {
  const auto* from = static_cast<const uint8_t*>(bytes);
  *written = 0;
  while (*written < count) {
    const ssize_t n = ::write(fd_, from + *written, count - *written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    *written += static_cast<size_t>(n);
  }
  return true;
}

int RIFFFile::Write(const void* bytes, int count) {
  if (fd_ < 0 || mode_ != kRiffModeWrite || failed_ || bytes == nullptr || count <= 0) return 0;
  // The sum is made in 64 bits so it cannot wrap. A block that would pass the limit is refused
  // whole, and so is everything after it.
  if (static_cast<uint64_t>(dataBytes_) + static_cast<uint64_t>(count) > kMaxDataBytes) {
    failed_ = true;
    lastError_ = "file too large";
    return 0;
  }
  size_t written = 0;
  if (!WriteAll(bytes, static_cast<size_t>(count), &written)) {
    failed_ = true;
    lastError_ = std::strerror(errno);
  }
  // Counts the bytes of a partial write too, so the sound that got through stays in the recording.
  dataBytes_ += static_cast<uint32_t>(written);
  return static_cast<int>(written);
}

int RIFFFile::Close() {
  if (fd_ < 0) return 0;
  int result = 0;
  if (mode_ == kRiffModeWrite) {
    // RIFF chunks are word aligned: an odd data chunk is followed by one pad byte. When
    // even that byte does not fit, the chunk ends one byte earlier instead.
    uint32_t paddedBytes = dataBytes_;
    // With 5 data bytes the pad makes the file 50 bytes long, with a data size of 5 and a RIFF
    // size of 42. If the pad cannot be written, 4 data bytes remain, the file is 48 bytes and the
    // RIFF size 40.
    if ((dataBytes_ & 1U) != 0) {
      const uint8_t pad = 0;
      size_t written = 0;
      if (!failed_ && WriteAll(&pad, 1, &written)) {
        ++paddedBytes;
      } else {
        --dataBytes_;
        --paddedBytes;
      }
    }
    // Whatever a failed write left beyond the last whole chunk byte goes.
    if (::ftruncate(fd_, static_cast<off_t>(kHeaderBytes) + paddedBytes) != 0) result = -1;
    // The RIFF size includes the pad byte, while the data size leaves it out.
    if (!WriteAt(fd_, kRiffSizeOffset, kHeaderBytes - 8 + paddedBytes) ||
        !WriteAt(fd_, kDataSizeOffset, dataBytes_)) {
      result = -1;
    }
  }
  if (::close(fd_) != 0) result = -1;
  fd_ = -1;
  mode_ = kRiffModeRead;
  return result;
}

}  // namespace OrvaLib
