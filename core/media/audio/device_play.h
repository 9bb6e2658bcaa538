#pragma once
// A playback device of the engine over one of the platform's playback streams: it numbers
// and stamps each block and asks the engine's handler to fill it.
//
// Thread: Open/Close on the owner's thread; the handler runs on the stream's thread.

#include <memory>

#include "core/media/audio/audio_device.h"
#include "core/media/audio/device_endpoint.h"
#include "core/media/common/monotonic_clock.h"

namespace OrvaLib {

class CDevicePlay : public IAudioPlay,
                    private halvero::audio::PlaybackSource,
                    private CDeviceEndpoint<halvero::audio::PlaybackStream, CAudioPlayDataHandler> {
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
  void onPlaybackAt(uint8_t* data, int lengthBytes, const halvero::audio::BlockPlace& heard) override;
  void Fill(uint8_t* data, int lengthBytes, const halvero::audio::BlockPlace* heard);
};

}  // namespace OrvaLib
