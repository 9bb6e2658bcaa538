#include "core/media/audio/device_play.h"

#include <cstring>

namespace OrvaLib {

using halvero::audio::AudioDirection;

CDevicePlay::CDevicePlay(std::unique_ptr<halvero::audio::PlaybackStream> stream,
                         std::shared_ptr<const halvero::audio::AudioDeviceEnumerator> devices,
                         const IMonotonicClock& clock)
    : CDeviceEndpoint(std::move(stream), std::move(devices), AudioDirection::playback, clock) {}

CDevicePlay::~CDevicePlay() { Close(); }

int CDevicePlay::Open(const AudioDeviceInfo* device, int sampleRateHz, int msPerBuffer,
                      CAudioPlayDataHandler* handler) {
  return OpenStream(device, sampleRateHz, msPerBuffer, handler,
                    static_cast<halvero::audio::PlaybackSource&>(*this));
}

void CDevicePlay::Close() { CloseStream(); }

void CDevicePlay::onPlayback(uint8_t* data, int lengthBytes) { Fill(data, lengthBytes, nullptr); }

void CDevicePlay::onPlaybackAt(uint8_t* data, int lengthBytes, const halvero::audio::BlockPlace& heard) {
  // Before the device has reported, the time of the sound on entry is not known: the
  // moment of the request stands in (CBlockStamp::NextAt), as for a stream that never
  // reports. Its place goes on as it is: a block the pacer put in has no time but must
  // still say that it was never heard.
  Fill(data, lengthBytes, &heard);
}

void CDevicePlay::Fill(uint8_t* data, int lengthBytes, const halvero::audio::BlockPlace* heard) {
  if (handler_ == nullptr || lengthBytes != blockBytes_) {
    std::memset(data, 0, static_cast<size_t>(lengthBytes));
    return;
  }
  AudioBlock block = heard != nullptr ? stamp_.NextAt(data, lengthBytes, *heard) : stamp_.Next(data, lengthBytes);
  handler_->OnPlayData(&block);
}

}  // namespace OrvaLib
