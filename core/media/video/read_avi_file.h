#pragma once
// The AVI file whose picture can replace the camera's. A stand-in until the AVI reader
// is built: no file opens and no picture is given, so the camera's picture passes
// unchanged.
//
// Thread: Open and Close from the adapter's threads, ReadFrame on the capture thread;
// the reader guards itself.

#include <cstdint>

class CReadAVIFile {
public:
  virtual ~CReadAVIFile() = default;
  // 1 when the file opened; loop: start again at the end.
  int Open(const char* path, int loop);
  void Close();
  // Writes the file's current picture over the frame, scaled to width x height;
  // false (frame unchanged) when the file has nothing to give.
  bool ReadFrame(uint8_t* frame, int lengthBytes, int widthPixels, int heightPixels);
};
