#pragma once
// A manager on manual-clock devices: one capture device and one playback device, each
// on its own manual clock (so tests can drift them), a mixer clock that advances with the
// playback clock, and a handler that keeps every encoded block.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/media/audio/device_capture.h"
#include "core/media/audio/device_play.h"
#include "core/media/audio/mm_audio_manager.h"
#include "core/media/common/monotonic_clock.h"
#include "platform/audio/manual_clock_devices.h"
#include "support/fake_audio_device_backend.h"

namespace halvero::test {

class ManualMonotonicClock : public OrvaLib::IMonotonicClock {
 public:
  uint64_t NowMs() const override { return nowMs_; }
  void advance(uint64_t ms) { nowMs_ += ms; }

 private:
  std::atomic<uint64_t> nowMs_{1000};
};

// Keeps a copy of every block the engine hands out.
class KeptBlocks : public OrvaLib::CAudioCaptureDataHandler {
 public:
  void OnCaptureData(AudioBlock* block) override {
    std::lock_guard lock(mutex_);
    blocks.push_back({block->payloadType, std::vector<uint8_t>(block->data, block->data + block->lengthBytes),
                      block->skippedSamples});
  }
  struct Kept {
    int payloadType;
    std::vector<uint8_t> bytes;
    int skippedSamples = 0;
  };
  size_t count() {
    std::lock_guard lock(mutex_);
    return blocks.size();
  }
  std::mutex mutex_;
  std::vector<Kept> blocks;
};

// One engine on manual-clock devices.
class ManualEngine {
 public:
  // input fills each captured block; every played block is passed to output; configure
  // may add the optional pieces (echo stage, gain control, recorder) to the parts.
  ManualEngine(audio::BlockGenerator input = nullptr, audio::BlockObserver output = nullptr,
               const std::function<void(OrvaLib::CMMAudioManager::Parts&)>& configure = nullptr) {
    auto backend = std::make_shared<FakeAudioDeviceBackend>(
        std::vector<audio::AudioDeviceEntry>{{"Manual microphone", "mic"}},
        std::vector<audio::AudioDeviceEntry>{{"Manual speaker", "speaker"}});
    auto devices = std::make_shared<const audio::AudioDeviceEnumerator>(backend);
    OrvaLib::CMMAudioManager::Parts parts;
    parts.capture = std::make_unique<OrvaLib::CDeviceCapture>(
        std::make_unique<audio::ManualClockCapture>(captureClock, std::move(input)), devices, mixerClock);
    auto observer = [this, output = std::move(output)](const uint8_t* data, int length) {
      if (output) output(data, length);
      // The engine's clocks move with the playback device.
      mixerClock.advance(20);
    };
    parts.play = std::make_unique<OrvaLib::CDevicePlay>(
        std::make_unique<audio::ManualClockPlayback>(playClock, observer), devices, mixerClock);
    parts.devices = devices;
    parts.clock = &mixerClock;
    if (configure) configure(parts);
    manager = std::make_unique<OrvaLib::CMMAudioManager>(std::move(parts));
    // Blocks carry the engine clock's time of their sound, as the paced devices' do.
    auto nowUs = [this] { return static_cast<std::int64_t>(mixerClock.NowMs()) * 1000; };
    captureClock.setTime(nowUs);
    playClock.setTime(nowUs);
  }

  bool open() {
    OrvaLib::AudioDeviceInfo in[2], out[2];
    if (manager->GetCaptureDevices(in, 2) != 1 || manager->GetPlaybackDevices(out, 2) != 1) return false;
    return manager->OpenPlayback(&out[0], 8000, 20, nullptr) == 1 &&
           manager->OpenCapture(&in[0], 8000, 20, &sent) == 1;
  }

  void setPayloadType(int payloadType) {
    manager->SetOption(AUDIO_OPTION_PAYLOAD_TYPE, &payloadType);
  }

  audio::ManualAudioClock captureClock;
  audio::ManualAudioClock playClock;
  ManualMonotonicClock mixerClock;
  KeptBlocks sent;
  std::unique_ptr<OrvaLib::CMMAudioManager> manager;
};

// Moves every block `from` has kept into a channel of `to`, numbered as the RTP layer
// would number them: a loss-free packet path.
inline void carryPackets(KeptBlocks& from, OrvaLib::IAudioManager& to, int channelId, int& sequence) {
  std::vector<KeptBlocks::Kept> moving;
  {
    std::lock_guard lock(from.mutex_);
    moving.swap(from.blocks);
  }
  for (auto& kept : moving) {
    AudioBlock packet;
    packet.sequence = sequence++ & 0xFFFF;
    packet.payloadType = kept.payloadType;
    packet.data = kept.bytes.data();
    packet.lengthBytes = static_cast<int32_t>(kept.bytes.size());
    to.PutReceivedPacket(channelId, &packet);
  }
}

// A block of 160 samples all of one value.
inline std::vector<uint8_t> constantBlock(int16_t value, int samples = 160) {
  std::vector<uint8_t> bytes(static_cast<size_t>(samples) * 2);
  for (int i = 0; i < samples; ++i) std::memcpy(bytes.data() + 2 * i, &value, 2);
  return bytes;
}

inline int16_t sampleAt(const uint8_t* data, int index) {
  int16_t value;
  std::memcpy(&value, data + 2 * index, 2);
  return value;
}

}  // namespace halvero::test
