#include "core/media/audio/device_play.h"

#include <cstring>

namespace OrvaLib {

using halvero::audio::AudioDirection;
using halvero::audio::AudioStreamFormat;

CDevicePlay::CDevicePlay(std::unique_ptr<halvero::audio::PlaybackStream> stream,
                         std::shared_ptr<const halvero::audio::AudioDeviceEnumerator> devices,
                         const IMonotonicClock& clock)
    : stream_(std::move(stream)), devices_(std::move(devices)), clock_(clock) {}

CDevicePlay::~CDevicePlay() { Close(); }

int CDevicePlay::Open(const AudioDeviceInfo* device, int sampleRateHz, int msPerBuffer,
                      CAudioPlayDataHandler* handler) {
  Close();
  AudioStreamFormat format{sampleRateHz, msPerBuffer};
  if (device == nullptr || !stream_ || !devices_ || !format.valid()) return 0;
  auto entry = devices_->device(AudioDirection::playback, device->index);
  if (!entry) return 0;
  handler_ = handler;
  sampleRateHz_ = sampleRateHz;
  blockBytes_ = format.blockBytes();
  sequence_ = 0;
  if (!stream_->open(entry->backendId, format, *this)) {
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
  AudioBlock block;
  block.sequence = sequence_++;
  block.timeMs = static_cast<uint32_t>(clock_.NowMs());
  block.flag = 0;
  block.payloadType = ENGINE_PAYLOAD_PCM;
  block.rateHz = sampleRateHz_;
  block.lengthBytes = lengthBytes;
  block.data = data;
  handler_->OnPlayData(&block);
}

}  // namespace OrvaLib
