#pragma once
// The engine's capture and playback devices. A capture device hands every filled block of
// 16-bit mono PCM to its handler; a playback device asks its handler to fill every block
// before it is played.
//
// Thread: Open, Close and SetInputFile come from the owner's thread; the handlers are
// called on the device's own thread. After Close returns no handler call is in progress
// and none follows.

#include "core/media/audio/audio_data_handlers.h"
#include "core/media/audio/audio_device_info.h"

namespace OrvaLib {

// What the capture device does when the input file has fewer bytes left than a block needs.
enum WaveFileEndMode : int {
  WAVE_FILE_END_REWIND = 0,  // go on from the file's first audio byte
  WAVE_FILE_END_STOP = 1,    // the rest of this block and what follows carry the microphone
  WAVE_FILE_END_SILENCE = 2, // this block is silent, then the microphone
};

class IAudioPlay {
public:
  virtual ~IAudioPlay() = default;
  // Closes first when open; 1 when the device plays, 0 when it cannot be opened.
  virtual int Open(const AudioDeviceInfo* device, int sampleRateHz, int msPerBuffer,
                   CAudioPlayDataHandler* handler) = 0;
  virtual void Close() = 0;
  virtual int Reserved1(int, int) { return 0; }
  virtual int Reserved2(int, int) { return 0; }
};

class IAudioCapture {
public:
  virtual ~IAudioCapture() = default;
  virtual int Open(const AudioDeviceInfo* device, int sampleRateHz, int msPerBuffer,
                   CAudioCaptureDataHandler* handler) = 0;
  virtual void Close() = 0;
  // Sends a WAV file (8000 Hz mono 16-bit PCM) in place of the microphone. 1 on success;
  // 0 when the file does not open or has another format (file input is then off).
  // Survives Close and Open.
  virtual int SetInputFile(const char* path, int on, int endMode) = 0;
  virtual int Reserved1(int, int) { return 0; }
  virtual int Reserved2(int, int) { return 0; }
};

}  // namespace OrvaLib
