#pragma once
// A playback device of the engine over one of the platform's playback streams: it numbers
// and stamps each block and asks the engine's handler to fill it.
//
// Thread: Open/Close on the owner's thread; the handler runs on the stream's thread.

#include <memory>

#include "core/media/audio/audio_device.h"
#include "core/media/audio/device_block_stamp.h"
#include "core/media/audio/monotonic_clock.h"
#include "platform/audio/audio_device_enumerator.h"
#include "platform/audio/audio_stream.h"

namespace OrvaLib {

class CDevicePlay : public IAudioPlay, private halvero::audio::PlaybackSource {
public:
  CDevicePlay(std::unique_ptr<halvero::audio::PlaybackStream> stream,
              std::shared_ptr<const halvero::audio::AudioDeviceEnumerator> devices,
              const IMonotonicClock& clock = SteadyMonotonicClock());
  ~CDevicePlay() override;

  int Open(const AudioDeviceInfo* device, int sampleRateHz, int msPerBuffer,
           CAudioPlayDataHandler* handler) override;
  void Close() override;

private:
  void onPlayback(uint8_t* data, int lengthBytes) override;

  std::unique_ptr<halvero::audio::PlaybackStream> stream_;
  std::shared_ptr<const halvero::audio::AudioDeviceEnumerator> devices_;
  bool open_ = false;
  // Written before the stream starts and after it has stopped; read on its thread.
  CAudioPlayDataHandler* handler_ = nullptr;
  int blockBytes_ = 0;
  CBlockStamp stamp_;
};

}  // namespace OrvaLib
