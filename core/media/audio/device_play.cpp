#include "core/media/audio/device_play.h"

#include <cstring>

namespace OrvaLib {

using halvero::audio::AudioDirection;
using halvero::audio::AudioStreamFormat;

CDevicePlay::CDevicePlay(std::unique_ptr<halvero::audio::PlaybackStream> stream,
                         std::shared_ptr<const halvero::audio::AudioDeviceEnumerator> devices,
                         const IMonotonicClock& clock)
    : stream_(std::move(stream)), devices_(std::move(devices)), stamp_(clock) {}

CDevicePlay::~CDevicePlay() { Close(); }

int CDevicePlay::Open(const AudioDeviceInfo* device, int sampleRateHz, int msPerBuffer,
                      CAudioPlayDataHandler* handler) {
  Close();
  AudioStreamFormat format{sampleRateHz, msPerBuffer};
  if (!stream_ || !format.valid()) return 0;
  auto backendId = FindBackendId(devices_.get(), AudioDirection::playback, device);
  if (!backendId) return 0;
  handler_ = handler;
  blockBytes_ = format.blockBytes();
  stamp_.Reset(sampleRateHz);
  if (!stream_->open(*backendId, format, *this)) {
    handler_ = nullptr;
    return 0;
  }
  open_ = true;
  return 1;
}

void CDevicePlay::Close() {
  if (!open_) return;
  stream_->close();
  open_ = false;
  handler_ = nullptr;
}

void CDevicePlay::onPlayback(uint8_t* data, int lengthBytes) {
  if (handler_ == nullptr || lengthBytes != blockBytes_) {
    std::memset(data, 0, static_cast<size_t>(lengthBytes));
    return;
  }
  AudioBlock block = stamp_.Next(data, lengthBytes);
  handler_->OnPlayData(&block);
}

}  // namespace OrvaLib
