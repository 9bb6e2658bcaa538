#pragma once
// What the video recorder writes an AVI file through: one video stream and one PCM
// sound stream, both made when the video format is set (the container's header names
// every stream before the first chunk), then frames and sound blocks in the order they
// come. The recorder holds the interface so its tests can put a fake writer in place
// of the file.
//
// Thread: a writer is used by one thread at a time (the recorder's lock guards it).

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/video/bitmap_info_header.h"

// The sound format record (18 bytes as in a RIFF "fmt " chunk with its extra-size field).
#pragma pack(push, 1)
struct WaveFormatEx {
  uint16_t formatTag = 0;  // 1: PCM
  uint16_t channels = 0;
  uint32_t samplesPerSecond = 0;
  uint32_t averageBytesPerSecond = 0;
  uint16_t blockAlignBytes = 0;
  uint16_t bitsPerSample = 0;
  uint16_t extraBytes = 0;
};
#pragma pack(pop)
static_assert(sizeof(WaveFormatEx) == 18, "the sound format record is 18 bytes");

// How the video stream is compressed: the codec's FOURCC ("msvc" for Microsoft Video 1;
// 0 or "DIB " for uncompressed pictures) and its quality (-1: the codec's default).
struct AviCompressOptions {
  uint32_t handler = 0;
  int32_t quality = 0;
};

constexpr uint32_t AviFourCc(const char (&code)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(code[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(code[3])) << 24;
}

// Results of the writer's operations.
enum AviWriterResult : int {
  kAviWriterOk = 0,
  kAviWriterNoStream = 1,     // no video stream: nothing written
  kAviWriterError = 2,        // the error flag is set, or the file refused a write
  kAviWriterCompressor = 3,   // the video format is set already, or the codec is missing
  kAviWriterBadParam = 4,     // no data, or not a whole number of samples or a picture's length
  kAviWriterBadFormat = 5,    // no sound format, or one that is not 8- or 16-bit PCM
};

class AviWriter {
public:
  virtual ~AviWriter() = default;
  // Makes the video stream (and the sound stream when the writer has a sound format)
  // and writes the file's header. options null: uncompressed. Once only.
  virtual int SetVideoFormat(const BitmapInfoHeader& format, const AviCompressOptions* options) = 0;
  // Encodes the picture (format.sizeImage bytes, bottom row first) once and writes it as
  // the next `frames` frames, so a picture repeated over a long gap costs one encode.
  virtual int AddVideoFrame(const uint8_t* picture, int lengthBytes, int frames) = 0;
  // Appends PCM in the sound format; a block that is not whole samples is refused and
  // the stream goes on. Refused (kAviWriterError) once the error flag is set.
  virtual int AddAudio(const void* data, int lengthBytes) = 0;
  // Finishes the file (index, sizes in the headers) and closes it.
  virtual int Close() = 0;
};

// Makes a writer on a file opened for writing (fd, owned by the writer from then on,
// closed on failure too); null when none can be made. soundFormat null: no sound.
using AviWriterFactory = std::function<std::unique_ptr<AviWriter>(int fd, const WaveFormatEx* soundFormat)>;

// The writer on libavformat's AVI muxer, with libavcodec's Microsoft Video 1 encoder.
std::unique_ptr<AviWriter> AviWriter_open(int fd, const WaveFormatEx* soundFormat);
