#pragma once
// The recording of a video call to an AVI file. A stand-in until the recorder is
// built: it keeps the settings and counts what it is given, and writes no file.
//
// Thread: Enable and SetPathName from the adapter's threads; PutLocalFrame on the
// capture thread, PutRemoteFrame on the receiver thread, WriteAudio on the audio
// engine's capture thread. The record lock guards everything.

#include <cstdint>
#include <string>

#include "core/media/common/auto_mutex.h"

class CVideoRecord {
public:
  struct Counts {
    int localFrames = 0;
    int remoteFrames = 0;
    int audioBytes = 0;
  };

  virtual ~CVideoRecord() = default;
  // Opens (on) or closes (off) the recording. 1/0.
  int Enable(int on);
  void SetPathName(const char* folder, const char* fileName, int recordMode);
  void PutLocalFrame(const uint8_t* frame, int lengthBytes, int widthPixels, int heightPixels);
  void PutRemoteFrame(const uint8_t* frame, int lengthBytes, int widthPixels, int heightPixels);
  void WriteAudio(const void* pcm, int lengthBytes);

  bool IsEnabled();
  Counts Received();

private:
  OrvaLib::CriticalSection lock_;
  bool enabled_ = false;  // guarded by lock_
  std::string folder_;    // guarded by lock_
  std::string fileName_;  // guarded by lock_
  int recordMode_ = 0;    // guarded by lock_
  Counts counts_;         // guarded by lock_
};
