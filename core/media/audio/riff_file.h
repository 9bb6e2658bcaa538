#pragma once
// Our RIFF "WAVE" writer: a 16-byte "fmt " chunk, then a "data" chunk that grows with
// every write. The chunk sizes are written at Close from the bytes that really reached
// the file, so a file cut short by a full disk or a size limit still reads back as far as
// it got. (Reading goes through platform/audio's WavFileReader.)
//
// Thread: one caller at a time; the recorder locks.

#include <cstdint>
#include <string>

#include "platform/audio/wav_file_reader.h"

namespace OrvaLib {

inline constexpr int kRiffModeRead = 0;
inline constexpr int kRiffModeWrite = 4096;

class RIFFFile {
public:
  RIFFFile() = default;
  virtual ~RIFFFile();
  RIFFFile(const RIFFFile&) = delete;
  RIFFFile& operator=(const RIFFFile&) = delete;

  // Starts a WAV file on fd, a new empty file open for writing (the writer owns fd from
  // here, also on failure). Closes first. Only kRiffModeWrite is served; false with
  // LastError() set on any failure.
  bool Open(int fd, const char* path, const halvero::audio::WavFormat* format, int mode);
  // Appends to the data chunk; the count of bytes that reached the file (0 once the file
  // has refused a write: after that nothing more is written).
  int Write(const void* bytes, int count);
  // Writes the chunk sizes and closes; 0, or -1 when the sizes could not be written.
  int Close();
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& LastError() const { return lastError_; }
  const std::string& Path() const { return path_; }

private:
  bool WriteAll(const void* bytes, size_t count, size_t* written);

  int fd_ = -1;
  int mode_ = kRiffModeRead;
  bool failed_ = false;
  uint32_t dataBytes_ = 0;  // audio bytes that reached the file
  std::string path_;
  std::string lastError_;
};

}  // namespace OrvaLib
