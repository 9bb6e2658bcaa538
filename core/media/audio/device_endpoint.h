#pragma once
// What the engine's capture and playback devices share: resolving the host's device
// record through the shared enumeration, starting and stopping the platform stream, and
// numbering and stamping each block they hand over.
//
// Thread: OpenStream/CloseStream on the owner's thread. The handler and the stamp are set
// before the stream's thread starts and cleared after it has been joined, so the stream's
// thread reads them without a lock.

#include <memory>
#include <optional>
#include <string>

#include "core/media/audio/audio_block.h"
#include "core/media/audio/audio_device_info.h"
#include "core/media/common/monotonic_clock.h"
#include "platform/audio/audio_device_enumerator.h"
#include "platform/audio/audio_stream.h"

namespace OrvaLib {

// The platform's markers reach the engine's blocks unchanged.
static_assert(kDeviceBlockNotCounted == halvero::audio::kSampleNotCounted &&
              kDeviceBlockPutIn == halvero::audio::kSamplePutIn);

// The block count the echo stage pairs by, from a block's place in samples.
inline int64_t DeviceBlockOf(const halvero::audio::BlockPlace& place, int lengthBytes) {
  const int64_t samples = lengthBytes / 2;
  return place.sample >= 0 && samples > 0 ? place.sample / samples : place.sample;
}

// The backend id of the record's device; nothing when the record is missing or its index
// is out of the enumeration's range.
std::optional<std::string> FindBackendId(const halvero::audio::AudioDeviceEnumerator* devices,
                                         halvero::audio::AudioDirection direction,
                                         const AudioDeviceInfo* device);

class CBlockStamp {
public:
  explicit CBlockStamp(const IMonotonicClock& clock) : clock_(clock) {}
  // Counting starts again from 0 at every open.
  void Reset(int sampleRateHz) {
    sampleRateHz_ = sampleRateHz;
    sequence_ = 0;
  }
  AudioBlock Next(uint8_t* data, int lengthBytes) {
    return NextAt(data, lengthBytes, static_cast<uint32_t>(clock_.NowMs()));
  }
  // A block whose time the stream knows better than the moment it is handed over.
  AudioBlock NextAt(uint8_t* data, int lengthBytes, uint32_t timeMs,
                    int64_t deviceBlock = kDeviceBlockNotCounted) {
    AudioBlock block;
    block.deviceBlock = deviceBlock;
    block.sequence = sequence_++;
    block.timeMs = timeMs;
    block.flag = 0;
    block.payloadType = ENGINE_PAYLOAD_PCM;
    block.rateHz = sampleRateHz_;
    block.lengthBytes = lengthBytes;
    block.data = data;
    return block;
  }

private:
  const IMonotonicClock& clock_;
  int sampleRateHz_ = 0;
  int32_t sequence_ = 0;
};

// Stream: halvero::audio::CaptureStream or PlaybackStream; Handler: the engine's handler.
template <typename Stream, typename Handler>
class CDeviceEndpoint {
protected:
  CDeviceEndpoint(std::unique_ptr<Stream> stream,
                  std::shared_ptr<const halvero::audio::AudioDeviceEnumerator> devices,
                  halvero::audio::AudioDirection direction, const IMonotonicClock& clock)
      : stamp_(clock), stream_(std::move(stream)), devices_(std::move(devices)), direction_(direction) {}
  // The derived device closes in its own destructor, while its callback still exists.
  ~CDeviceEndpoint() = default;

  // Closes first; 1 when the stream runs with the callback, 0 when it cannot be opened.
  template <typename Callback>
  int OpenStream(const AudioDeviceInfo* device, int sampleRateHz, int msPerBuffer, Handler* handler,
                 Callback& callback) {
    CloseStream();
    halvero::audio::AudioStreamFormat format{sampleRateHz, msPerBuffer};
    if (!stream_ || !format.valid()) return 0;
    // A record that names no listed device opens no device: a stream that can run without
    // one (the paced streams, on silence) still runs, so calls go on without sound.
    const std::string backendId = FindBackendId(devices_.get(), direction_, device).value_or("");
    handler_ = handler;
    blockBytes_ = format.blockBytes();
    stamp_.Reset(sampleRateHz);
    if (!stream_->open(backendId, format, callback)) {
      handler_ = nullptr;
      return 0;
    }
    open_ = true;
    return 1;
  }

  // After it returns no callback runs.
  void CloseStream() {
    if (!open_) return;
    stream_->close();
    open_ = false;
    handler_ = nullptr;
  }

  Handler* handler_ = nullptr;
  int blockBytes_ = 0;
  CBlockStamp stamp_;

private:
  std::unique_ptr<Stream> stream_;
  std::shared_ptr<const halvero::audio::AudioDeviceEnumerator> devices_;
  const halvero::audio::AudioDirection direction_;
  bool open_ = false;
};

}  // namespace OrvaLib
