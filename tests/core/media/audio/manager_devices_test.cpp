// The manager on real backends: a private PulseAudio daemon with null devices, the ALSA
// "null" PCM, and a machine with no sound server at all.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/media/audio/audio_device_families.h"
#include "core/media/audio/mm_audio_manager.h"
#include "support/fake_audio_device_backend.h"
#include "support/pulse_test_server.h"
#include "tests/core/media/audio/manager_fixture.h"
#include "tests/core/media/audio/pulse_echo_loop.h"
#include "tests/platform/audio/block_counter.h"

namespace OrvaLib {
namespace {

using halvero::test::waitFor;

// Counts the engine's encoded blocks and played blocks, and notices calls after Close.
class Counting : public CAudioCaptureDataHandler, public CAudioPlayDataHandler {
 public:
  void OnCaptureData(AudioBlock* block) override {
    if (captureClosed) late = true;
    lastPayloadType = block->payloadType;
    ++encoded;
  }
  void OnPlayData(AudioBlock*) override {
    if (playClosed) late = true;
    ++played;
  }
  std::atomic<int> encoded{0}, played{0}, lastPayloadType{-2};
  std::atomic<bool> captureClosed{false}, playClosed{false}, late{false};
};

void openBoth(IAudioManager& m, Counting& counting) {
  AudioDeviceInfo in[20], out[20];
  ASSERT_GE(m.GetCaptureDevices(in, 20), 1);
  ASSERT_GE(m.GetPlaybackDevices(out, 20), 1);
  ASSERT_EQ(1, m.OpenPlayback(&out[0], 8000, 20, &counting));
  ASSERT_EQ(1, m.OpenCapture(&in[0], 8000, 20, &counting));
}

void closeBoth(IAudioManager& m, Counting& counting) {
  m.CloseCapture();
  counting.captureClosed = true;
  m.ClosePlayback();
  counting.playClosed = true;
}

TEST(ManagerOnPulseAudio, ChoosesPulseAndCarriesBlocksBothWays) {
  halvero::test::PulseTestServer server;
  ASSERT_TRUE(server.start()) << server.error();
  std::unique_ptr<IAudioManager> m(CreateAudioManager());
  ASSERT_TRUE(m);
  const int pcmu = ENGINE_PAYLOAD_PCMU;
  m->SetOption(AUDIO_OPTION_PAYLOAD_TYPE, &pcmu);
  AudioDeviceInfo in[20];
  ASSERT_EQ(1, m->GetCaptureDevices(in, 20));
  EXPECT_EQ(0, in[0].index);
  Counting counting;
  openBoth(*m, counting);
  EXPECT_TRUE(waitFor([&] { return counting.encoded >= 10 && counting.played >= 10; }));
  EXPECT_EQ(ENGINE_PAYLOAD_PCMU, counting.lastPayloadType.load());
  closeBoth(*m, counting);
  EXPECT_FALSE(counting.late.load());
}

// Everything played into the daemon's null sink comes back through its monitor. Device
// threads that stall on a busy machine must not move the echo away from where the
// canceller learnt it: 10 dB is a floor far below what a steady path gives (about 60).
TEST(ManagerOnPulseAudio, EchoOfThePlayedSoundIsCancelled) {
  const halvero::test::EchoReturnLoss loss = halvero::test::MeasureEchoReturnLossOnPulseAudio(200, 100);
  ASSERT_TRUE(loss.measured) << loss.error;
  EXPECT_GE(loss.db, 15.0);
  RecordProperty("echo_return_loss_db", std::to_string(loss.db));
  std::printf("echo return loss %.1f dB\n", loss.db);
}

// No sound server and no device that opens: the engine still runs on its own clock,
// sending silence and taking what it receives, so calls go on without sound.
TEST(ManagerWithoutSoundServer, AMissingDeviceRunsOnSilence) {
  ::setenv("PULSE_SERVER", "unix:/nonexistent/halvero-test/native", 1);
  std::unique_ptr<IAudioManager> m(CreateAudioManager());
  ::unsetenv("PULSE_SERVER");
  ASSERT_TRUE(m);
  AudioDeviceInfo missing;
  missing.index = 999;
  Counting counting;
  EXPECT_EQ(1, m->OpenPlayback(&missing, 8000, 20, &counting));
  EXPECT_EQ(1, m->OpenCapture(nullptr, 8000, 20, &counting));
  EXPECT_TRUE(waitFor([&] { return counting.encoded >= 10 && counting.played >= 10; }));
  EXPECT_EQ(1, m->AddChannel(3, ENGINE_PAYLOAD_PCMU));
  uint8_t payload[160] = {};
  AudioBlock block;
  block.payloadType = ENGINE_PAYLOAD_PCMU;
  block.data = payload;
  block.lengthBytes = 160;
  EXPECT_EQ(1, m->PutReceivedPacket(3, &block));
  closeBoth(*m, counting);
  EXPECT_FALSE(counting.late.load());
}

// The ALSA family on the "null" PCM, listed through a fixed enumeration.
std::unique_ptr<CMMAudioManager> alsaNullManager() {
  auto backend = std::make_shared<halvero::test::FakeAudioDeviceBackend>(
      std::vector<halvero::audio::AudioDeviceEntry>{{"Null", "null"}},
      std::vector<halvero::audio::AudioDeviceEntry>{{"Null", "null"}});
  auto devices = std::make_shared<const halvero::audio::AudioDeviceEnumerator>(backend);
  CMMAudioManager::Parts parts;
  parts.capture = std::make_unique<CMMAudioCapture>(devices);
  parts.play = std::make_unique<CMMAudioPlay>(devices);
  parts.devices = devices;
  return std::make_unique<CMMAudioManager>(std::move(parts));
}

TEST(ManagerOnAlsa, NullDeviceOpensAndCarriesBlocks) {
  auto m = alsaNullManager();
  Counting counting;
  openBoth(*m, counting);
  EXPECT_TRUE(waitFor([&] { return counting.encoded >= 5 && counting.played >= 5; }));
  closeBoth(*m, counting);
  EXPECT_FALSE(counting.late.load());
}

void noteBlock(void* user, const int16_t*, int) { ++*static_cast<std::atomic<int>*>(user); }

// Open/close cycles while blocks flow and the owner changes settings: run under the
// thread sanitizer.
TEST(ManagerOnAlsa, OpenCloseCyclesWhileBlocksFlow) {
  auto m = alsaNullManager();
  m->SetJitterBuffer(1, 10);
  m->AddChannel(1, ENGINE_PAYLOAD_PCMU);
  std::atomic<int> callbacks{0};
  for (int cycle = 0; cycle < 10; ++cycle) {
    Counting counting;
    openBoth(*m, counting);
    for (int i = 0; i < 5; ++i) {
      int value = i % 2;
      m->SetOption(AUDIO_OPTION_MIC_MUTE, &value);
      m->SetOption(AUDIO_OPTION_SPEAKER_MUTE, &value);
      m->SetStreamCallback(1 + i % 2, &callbacks, &noteBlock);
      m->SetMixedStreamCallback(value, &callbacks, &noteBlock);
      m->EnableConference(value, nullptr);
      uint8_t payload[160] = {};
      AudioBlock block;
      block.sequence = cycle * 5 + i;
      block.payloadType = ENGINE_PAYLOAD_PCMU;
      block.data = payload;
      block.lengthBytes = 160;
      m->PutReceivedPacket(1, &block);
    }
    EXPECT_TRUE(waitFor([&] { return counting.played >= 3; }));
    closeBoth(*m, counting);
    EXPECT_FALSE(counting.late.load());
  }
}

}  // namespace
}  // namespace OrvaLib
