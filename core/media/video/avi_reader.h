#pragma once
// Reads RIFF AVI files for the AVI source: the header list (stream headers, formats,
// OpenDML super indexes and total frame count), then a video index taken from the
// OpenDML standard indexes, from idx1 (absolute or movi-relative offsets), or rebuilt by
// walking the movi list. Video chunks are then read by number.
//
// Every size and offset taken from the file is checked in 64-bit arithmetic against its
// parent chunk and the file's size before it is used, so a damaged or hostile file ends
// the parse or drops the index instead of reading outside what was read.
//
// Thread: one handle is used by one thread at a time (the AVI source guards it); the
// error code is process-wide and atomic, as every reader function sets it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum AviReaderError : int {
  kAviNoError = 0,
  kAviSizeLimit = 1,
  kAviOpenFailed = 2,
  kAviReadFailed = 3,
  kAviWriteFailed = 4,
  kAviIndexWriteFailed = 5,
  kAviCloseFailed = 6,
  kAviNotPermitted = 7,
  kAviNoMemory = 8,
  kAviNotAvi = 9,
  kAviNoHeaderList = 10,
  kAviNoMoviList = 11,
  kAviNoVideo = 12,
  kAviNeedsIndex = 13,
  kAviUnknownError = 14,
};

struct AviIndexEntry {
  uint64_t positionBytes = 0;  // of the chunk's data
  uint32_t lengthBytes = 0;
  uint32_t flags = 0;  // idx1 flags; 0x10 marks a key frame
};

struct AviAudioTrack {
  char tag[5] = {};  // "NNwb"
  int streamNumber = 0;
  int formatTag = 0;
  int channels = 0;
  int rateHz = 0;
  int bits = 0;
  int rateKbps = 0;
  std::vector<AviIndexEntry> chunks;
  std::vector<uint64_t> runningTotalBytes;  // audio bytes before each chunk
  // OpenDML super index: offsets of the standard indexes.
  std::vector<uint64_t> superIndexOffsets;
};

struct AviReader {
  int fd = -1;
  bool readMode = true;
  uint64_t fileSizeBytes = 0;

  int width = 0;
  int height = 0;
  double framesPerSecond = 0;
  long frameCount = 0;
  char compressor[5] = {};        // stream header's handler
  char compressionCode[5] = {};   // the video format's biCompression
  int videoStreamNumber = -1;
  char videoTag[5] = {};          // "NNdb"
  long currentFrame = 0;
  std::vector<AviIndexEntry> videoIndex;
  std::vector<uint8_t> videoFormat;
  bool hasVideoIndex = false;

  std::vector<AviAudioTrack> audio;  // at most 8

  std::vector<uint8_t> idx1;
  uint64_t moviPositionBytes = 0;  // just after the movi list's type
  uint64_t moviEndBytes = 0;
  uint32_t totalFramesOpenDml = 0;
  std::vector<uint64_t> videoSuperIndexOffsets;
  bool hasVideoSuperIndex = false;
};

// Opens and parses path; null on failure with the error code set. buildIndex: also
// build the video index (without it no frame can be read).
AviReader* AviReader_open(const char* path, bool buildIndex);
int AviReader_close(AviReader* reader);

int AviReader_frameCount(const AviReader* reader);
int AviReader_width(const AviReader* reader);
int AviReader_height(const AviReader* reader);
double AviReader_frameRate(const AviReader* reader);
// The video format's compression code when it is not empty, else the stream header's
// handler; always 4 characters.
std::string AviReader_compressor(const AviReader* reader);

// Reads the next video frame into buffer (capacityBytes long); its length, or -1 past
// the last frame, on a read error, or when the chunk is longer than the buffer (the
// frame is not consumed then). keyFrame (may be null) tells whether it is a key frame.
long AviReader_readFrame(AviReader* reader, uint8_t* buffer, size_t capacityBytes, int* keyFrame);
// The length of the frame readFrame would read next; -1 past the last frame or without
// an index.
long AviReader_nextFrameLength(const AviReader* reader);
int AviReader_rewind(AviReader* reader);

int AviReader_errorCode();
const char* AviReader_errorMessage(int code);
// Writes "text: message" to standard error when the error code is not 0.
void AviReader_printError(const char* text);

struct AviReaderCloser {
  void operator()(AviReader* reader) const { AviReader_close(reader); }
};
using AviReaderPtr = std::unique_ptr<AviReader, AviReaderCloser>;
