#pragma once
// The loopback test's microphone side: opens a capture stream of the sound system on a
// table entry's device and hands each block to the test's handler.
//
// Thread: Start and Stop on the owner's thread; the handler runs on the stream's capture
// thread. Stop returns after the last call into the handler.

#include <memory>

#include "device/audio_device_table_entry.h"
#include "platform/audio/audio_stream.h"

namespace OrvaAudioPlayback {

class CDirectSoundCap : private halvero::audio::CaptureSink {
 public:
  explicit CDirectSoundCap(std::unique_ptr<halvero::audio::CaptureStream> stream);
  virtual ~CDirectSoundCap();
  CDirectSoundCap(const CDirectSoundCap&) = delete;
  CDirectSoundCap& operator=(const CDirectSoundCap&) = delete;

  // Blocks of msPerBlock of 16-bit mono sound at sampleRateHz; false when the device does
  // not open (nothing is left running then).
  virtual bool Start(const AudioDeviceTableEntry* entry, int sampleRateHz, int msPerBlock,
                     CAudioCaptureDataHandler* handler);
  virtual void Stop();
  bool IsRunning() const { return running_; }

 private:
  void onCaptured(std::uint8_t* data, int lengthBytes) override;

  std::unique_ptr<halvero::audio::CaptureStream> stream_;
  CAudioCaptureDataHandler* handler_ = nullptr;  // set before the stream opens, cleared after it closes
  int blockBytes_ = 0;
  bool running_ = false;
};

}  // namespace OrvaAudioPlayback
