#pragma once
// A capture device of the engine over one of the platform's capture streams: it numbers
// and stamps each block, applies the input file in place of the microphone and hands the
// block to the engine's handler.
//
// Thread: Open/Close/SetInputFile on the owner's thread; the handler runs on the stream's
// thread. The input file is guarded by its own lock, held by the stream's thread while a
// block is read and by SetInputFile only to swap files: a file is opened and closed
// outside it, so the stream's thread never waits for the owner's file work.

#include <atomic>
#include <memory>
#include <mutex>

#include "core/media/audio/audio_device.h"
#include "core/media/audio/device_endpoint.h"
#include "core/media/common/monotonic_clock.h"
#include "platform/audio/wav_file_reader.h"

namespace OrvaLib {

class CDeviceCapture : public IAudioCapture,
                       private halvero::audio::CaptureSink,
                       private CDeviceEndpoint<halvero::audio::CaptureStream, CAudioCaptureDataHandler> {
public:
  CDeviceCapture(std::unique_ptr<halvero::audio::CaptureStream> stream,
                 std::shared_ptr<const halvero::audio::AudioDeviceEnumerator> devices,
                 const IMonotonicClock& clock = SteadyMonotonicClock());
  ~CDeviceCapture() override;

  int Open(const AudioDeviceInfo* device, int sampleRateHz, int msPerBuffer,
           CAudioCaptureDataHandler* handler) override;
  void Close() override;
  int SetInputFile(const char* path, int on, int endMode) override;

private:
  void onCaptured(uint8_t* data, int lengthBytes) override;
  void onCapturedAt(uint8_t* data, int lengthBytes, const halvero::audio::BlockPlace& captured) override;
  void Deliver(uint8_t* data, int lengthBytes, const halvero::audio::BlockPlace* captured);
  void ApplyInputFile(uint8_t* data, int lengthBytes);

  std::mutex fileLock_;
  std::unique_ptr<halvero::audio::WavFileReader> file_ = std::make_unique<halvero::audio::WavFileReader>();  // guarded by fileLock_
  bool fileInput_ = false;              // guarded by fileLock_
  int endMode_ = WAVE_FILE_END_REWIND;  // guarded by fileLock_
};

}  // namespace OrvaLib
