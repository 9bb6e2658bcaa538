#pragma once
// The recording of a video call to an AVI file: 352 x 288 pictures at 5 frames per
// second (Microsoft Video 1) and the call's sound as 16-bit mono 8000 Hz PCM. Local
// and remote frames are composed into the record picture as they arrive (record mode
// 3: the remote picture with the local one inset at the lower right; otherwise the one
// picture, whole); frames are written on the clock, one per 200 ms since the clock
// started (at the first sound block or picture of a recording), so the pictures keep
// step with the sound: a picture changing faster is written at most once per step, a
// slower one is repeated. When the sound began more than 400 ms before the first
// picture, black frames fill the lead.
//
// A repeated or black picture is encoded once per call and its packet written as
// often as the schedule asks, so a long gap in pictures costs one encode, not one per
// missed step.
//
// Files: "folder/name.avi", or "folder/name(n).avi" with the first free n, made
// exclusively (an existing file is never truncated); a path of more than 259
// characters is refused and nothing is recorded. Enable while recording finishes the
// open file before the next one starts.
//
// Thread: Enable and SetPathName from the adapter's threads; PutLocalFrame on the
// capture thread, PutRemoteFrame on the receiver thread, WriteAudio on the audio
// engine's capture thread. The record lock guards the writer, the names and the
// schedule. Composition runs under the record picture's own lock before the record
// lock is taken; WriteFrames copies the picture under the picture's lock while it
// holds the record lock (lock order: record lock, then the picture's). The record mode
// is atomic: the frame threads read it without a lock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/media/common/auto_mutex.h"
#include "core/media/common/monotonic_clock.h"
#include "core/media/video/avi_writer.h"
#include "core/media/video/video_mix.h"

inline constexpr int kVideoRecordWidthPixels = 352;
inline constexpr int kVideoRecordHeightPixels = 288;
inline constexpr int kVideoRecordFrameMs = 200;
inline constexpr int kVideoRecordLeadMs = 400;       // sound ahead of the first picture, before black fills it
inline constexpr size_t kVideoRecordPathMaxBytes = 260;  // a whole path, with its terminating zero

// The formats the recorder gives its writer.
WaveFormatEx VideoRecordSoundFormat();
BitmapInfoHeader VideoRecordVideoFormat();
AviCompressOptions VideoRecordCompressOptions();

class CVideoRecord {
public:
  struct Counts {
    int localFrames = 0;
    int remoteFrames = 0;
    int audioBytes = 0;
  };

  explicit CVideoRecord(const OrvaLib::IMonotonicClock& clock = OrvaLib::SteadyMonotonicClock(),
                        AviWriterFactory writers = &AviWriter_open);
  virtual ~CVideoRecord();
  CVideoRecord(const CVideoRecord&) = delete;
  CVideoRecord& operator=(const CVideoRecord&) = delete;

  // Opens (on) or closes (off) the recording; an open one is finished first. 1 when a
  // file is being recorded (on) or closed (off); 0 when no file could be made.
  int Enable(int on);
  void SetPathName(const char* folder, const char* fileName, int recordMode);
  void PutLocalFrame(const uint8_t* frame, int lengthBytes, int widthPixels, int heightPixels);
  void PutRemoteFrame(const uint8_t* frame, int lengthBytes, int widthPixels, int heightPixels);
  // Writes the frames that are due by now.
  void WriteFrames();
  void WriteAudio(const void* pcm, int lengthBytes);

  bool IsEnabled();
  // The file being recorded; empty while not recording.
  std::string PathName();
  // What the recorder was handed while recording.
  Counts Received();

private:
  // Counts the frame, then writes what is due.
  void FrameArrived(int Counts::*kind);

  const OrvaLib::IMonotonicClock& clock_;
  const AviWriterFactory writers_;
  OrvaLib::CriticalSection lock_;  // the record lock
  std::unique_ptr<AviWriter> writer_;  // guarded by lock_; null while not recording
  std::string folder_;                 // guarded by lock_
  std::string fileName_;               // guarded by lock_
  std::string path_;                   // guarded by lock_
  bool clockStarted_ = false;          // guarded by lock_
  uint64_t lastWriteMs_ = 0;           // guarded by lock_
  bool firstFrame_ = false;            // guarded by lock_
  std::vector<uint8_t> picture_;       // guarded by lock_: the record picture as written
  std::vector<uint8_t> black_;         // guarded by lock_
  Counts counts_;                      // guarded by lock_
  CVideoMix mix_;                      // the record picture, under its own lock
  std::atomic<int> recordMode_{0};
};
