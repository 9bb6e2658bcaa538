#pragma once
// The echo return loss of the engine through a private PulseAudio daemon: the far end's
// noise is played into the null sink, whose monitor (remapped into an ordinary source)
// is the microphone, so everything played comes back as echo. The canceller is on from
// the start; then it is switched off to measure the echo itself, which must come back at
// about the far end's own level: a microphone that hears nothing measures nothing. Shared
// by the manager's device test and the echo benchmark.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/media/audio/mm_audio_manager.h"
#include "support/pulse_test_server.h"
#include "tests/platform/audio/block_counter.h"

namespace halvero::test {

// Feeds the far end's noise into channel 1 in step with the playback device and keeps
// the energy of every block the engine sends.
class FarEndAndSent : public OrvaLib::CAudioCaptureDataHandler, public OrvaLib::CAudioPlayDataHandler {
 public:
  explicit FarEndAndSent(OrvaLib::IAudioManager& manager) : manager_(manager) {}
  void OnPlayData(AudioBlock*) override {
    uint8_t bytes[kEngineBlockBytes];
    for (int i = 0; i < kEngineBlockBytes / 2; ++i) {
      seed_ = seed_ * 1664525u + 1013904223u;
      const auto v = static_cast<int16_t>((int32_t(seed_ >> 8) % 12000) - 6000);
      std::memcpy(bytes + 2 * i, &v, 2);
    }
    AudioBlock block;
    block.sequence = sequence_++ & 0xFFFF;
    block.payloadType = ENGINE_PAYLOAD_PCM;
    block.data = bytes;
    block.lengthBytes = kEngineBlockBytes;
    manager_.PutReceivedPacket(1, &block);
  }
  void OnCaptureData(AudioBlock* block) override {
    double sum = 0;
    for (int i = 0; i + 1 < block->lengthBytes; i += 2) {
      int16_t v;
      std::memcpy(&v, block->data + i, 2);
      sum += double(v) * v;
    }
    std::lock_guard lock(mutex_);
    energies_.push_back(sum);
  }
  size_t blocks() {
    std::lock_guard lock(mutex_);
    return energies_.size();
  }
  // The first block that carries sound: the engine sends silence on its own clock until
  // the daemon's source starts delivering.
  std::optional<size_t> onset() {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < energies_.size(); ++i) {
      if (energies_[i] > kSoundEnergy) return i;
    }
    return std::nullopt;
  }
  // Median energy per block over blocks [from, to): a stray block does not move it.
  double medianOf(size_t from, size_t to) {
    std::lock_guard lock(mutex_);
    to = std::min(to, energies_.size());
    if (from >= to) return 0;
    std::vector<double> span(energies_.begin() + long(from), energies_.begin() + long(to));
    std::nth_element(span.begin(), span.begin() + long(span.size() / 2), span.end());
    return span[span.size() / 2];
  }

 private:
  static constexpr double kSoundEnergy = 160.0 * 100 * 100;  // rms 100
  OrvaLib::IAudioManager& manager_;
  uint32_t seed_ = 777;
  int sequence_ = 0;
  std::mutex mutex_;
  std::vector<double> energies_;
};

struct EchoReturnLoss {
  bool measured = false;
  std::string error;  // why not, when not measured
  double db = 0;
  double echoEnergy = 0;  // per block, with the canceller off
};

// The far end's noise has about 6000^2 / 3 per sample; the echo comes back at full level
// and must arrive within 10 dB of it.
inline constexpr double kEchoEnergyFloor = 160.0 * 6000 * 6000 / 3 / 10;

// The canceller runs for cancelledBlocks blocks and is judged by the typical block from
// judgedFromBlock on; then 50 blocks without it give the echo. Every wait is bounded.
inline EchoReturnLoss MeasureEchoReturnLossOnPulseAudio(size_t cancelledBlocks, size_t judgedFromBlock) {
  EchoReturnLoss result;
  PulseTestServer server;
  const std::string monitorSource = std::string("module-remap-source master=") + PulseTestServer::kSinkName +
                                    ".monitor source_name=halvero_test_echo "
                                    "source_properties=device.description=EchoMicrophone";
  if (!server.start(10000, {monitorSource})) {
    result.error = server.error();
    return result;
  }
  std::unique_ptr<OrvaLib::IAudioManager> m(OrvaLib::CreateAudioManager());
  OrvaLib::AudioDeviceInfo in[20], out[20];
  const int inputs = m->GetCaptureDevices(in, 20);
  const auto mic = std::find_if(in, in + inputs, [](const OrvaLib::AudioDeviceInfo& d) { return std::string(d.name) == "EchoMicrophone"; });
  if (mic == in + inputs || m->GetPlaybackDevices(out, 20) != 1) {
    result.error = "the daemon's devices are missing";
    return result;
  }
  m->SetJitterBuffer(1, 10);
  m->AddChannel(1, ENGINE_PAYLOAD_PCM);
  FarEndAndSent ends(*m);
  const int on = 1, off = 0;
  m->SetOption(AUDIO_OPTION_AEC, &on);
  if (m->OpenPlayback(&out[0], 8000, 20, &ends) != 1 || m->OpenCapture(mic, 8000, 20, &ends) != 1) {
    result.error = "the daemon's devices do not open";
    m->CloseCapture();
    m->ClosePlayback();
    return result;
  }
  const int boundMs = static_cast<int>(cancelledBlocks) * 20 * 4 + 10000;
  // Counted from the first block with the echo in it.
  const bool cancelledAll = waitFor(
      [&] { return ends.onset() && ends.blocks() >= *ends.onset() + cancelledBlocks; }, boundMs);
  const size_t start = ends.onset().value_or(0);
  const double leftEnergy = ends.medianOf(start + judgedFromBlock, start + cancelledBlocks);
  m->SetOption(AUDIO_OPTION_AEC, &off);
  const size_t from = ends.blocks();
  const bool echoedAll = waitFor([&] { return ends.blocks() >= from + 50; }, 10000);
  const double echoEnergy = ends.medianOf(from + 10, from + 50);
  m->CloseCapture();
  m->ClosePlayback();
  if (!cancelledAll || !echoedAll) {
    result.error = "the engine sent too few blocks";
    return result;
  }
  result.echoEnergy = echoEnergy;
  if (echoEnergy < kEchoEnergyFloor) {
    result.error = "no echo with the canceller off: the microphone hears nothing";
    return result;
  }
  result.measured = true;
  result.db = 10 * std::log10(echoEnergy / (leftEnergy + 1));
  return result;
}

}  // namespace halvero::test
