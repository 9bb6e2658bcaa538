#pragma once
// The AVI file whose picture replaces the camera's in what is sent. The file is paced by
// its own frame rate on the injected clock, whatever the camera's rate: each captured
// frame reads as many file frames as the file's time has moved on (after a stall of more
// than 300 ms the file's time jumps to now rather than catching up frame by frame). At
// the end it rewinds (loop 1) or ends, and once ended leaves every frame alone.
// "DIB " files are used as they are (a negative height in the picture header marks a
// top-down picture, which is turned to the camera's bottom-up order); "IYUV" and "I420"
// are converted to BGR24 and stored bottom-up like the camera's frames. The picture is
// scaled to the capture size. A file frame whose length does not fit the picture leaves
// the captured frames alone for as long as it is the file's current frame.
//
// Open refuses (0) what it cannot play safely, and says why in the log (through av_log,
// which the core routes into its own log): a size outside 1..4096, an odd I420 size, a
// compressor other than those three, a frame rate that is not above 0 and at most
// 1000 fps.
//
// Thread: Open and Close from the adapter's threads, ReadFrame on the capture thread;
// all three take the source's own lock, so the file is never closed under a read. Open
// parses the file and makes the new picture's buffers before it takes the lock, and
// frees the old ones after, so even a large picture does not stall the capture.

#include <cstdint>
#include <mutex>
#include <vector>

#include "core/media/common/monotonic_clock.h"
#include "core/media/video/avi_reader.h"

struct SwsContext;

class CReadAVIFile {
public:
  explicit CReadAVIFile(const OrvaLib::IMonotonicClock& clock = OrvaLib::SteadyMonotonicClock());
  virtual ~CReadAVIFile();
  CReadAVIFile(const CReadAVIFile&) = delete;
  CReadAVIFile& operator=(const CReadAVIFile&) = delete;

  // 1 when the file opened; loop 1: start again at the end.
  int Open(const char* path, int loop);
  void Close();
  // Writes the file's current picture over the frame, scaled to width x height:
  // width x height x 3, or 0 when the frame was left as it was.
  int ReadFrame(uint8_t* frame, int lengthBytes, int widthPixels, int heightPixels);

private:
  // A file's reader and buffers: made outside the lock and swapped in under it, and
  // swapped out under it to be freed after it.
  struct Resources {
    AviReaderPtr reader;
    std::vector<uint8_t> readBuffer;  // the chunk as read
    std::vector<uint8_t> picture;     // the last good picture, BGR24 bottom-up
    std::vector<uint8_t> converted;   // I420 converted, top-down, rows padded for libswscale
    SwsContext* converter = nullptr;
    Resources() = default;
    Resources(const Resources&) = delete;
    Resources& operator=(const Resources&) = delete;
    ~Resources();
    void Swap(CReadAVIFile& source);
  };
  void CloseLocked(Resources& old);
  // Reads frames until the file's time has caught up with now; the last read's result,
  // kFrameDoesNotFit for a chunk longer than the picture (skipped unread).
  static constexpr long kFrameDoesNotFit = -2;
  long CatchUp(uint64_t nowMs);
  // Takes the frame just read into the picture; false when its length does not fit.
  bool TakeFrame(long lengthBytes);

  const OrvaLib::IMonotonicClock& clock_;
  std::mutex lock_;
  AviReaderPtr reader_;
  int frameCount_ = 0;
  int width_ = 0;
  int height_ = 0;
  double framesPerSecond_ = 0;
  bool yuv_ = false;
  bool topDown_ = false;      // a DIB stored top row first
  bool havePicture_ = false;  // picture_ holds the current file frame
  int loop_ = 0;
  bool ended_ = false;
  uint64_t lastFrameMs_ = 0;
  std::vector<uint8_t> readBuffer_;  // the chunk as read
  size_t readCapacityBytes_ = 0;     // the picture's length: the largest chunk taken
  std::vector<uint8_t> picture_;     // the last good picture, BGR24 bottom-up
  std::vector<uint8_t> converted_;   // I420 converted, top-down, rows padded for libswscale
  SwsContext* converter_ = nullptr;
};
