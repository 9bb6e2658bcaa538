#pragma once
// What the manager asks of the call recorder. The engine uses CRecordWavFile
// (record_wav_file.h); CNullAudioRecorder serves managers built without one.
//
// Thread: Write comes from the capture path (capture or playback thread); the rest from
// the owner's thread. An implementation never writes a file while closing it.

#include <cstdint>

namespace OrvaLib {

enum AudioRecordFormat : int { AUDIO_RECORD_WAV = 1 };  // every other value: Ogg Vorbis

class IAudioRecorder {
public:
  virtual ~IAudioRecorder() = default;
  // Ignored when either text is longer than 259 characters; used at the next file opening.
  virtual void SetPathName(const char* folder, const char* baseName, int format) = 0;
  // Closes any open file; on opens the next free file name. 1.
  virtual int Enable(int on) = 0;
  virtual void Write(const uint8_t* pcm, int lengthBytes) = 0;
  virtual void Close() = 0;
};

class CNullAudioRecorder : public IAudioRecorder {
public:
  void SetPathName(const char*, const char*, int) override {}
  int Enable(int) override { return 1; }
  void Write(const uint8_t*, int) override {}
  void Close() override {}
};

}  // namespace OrvaLib
