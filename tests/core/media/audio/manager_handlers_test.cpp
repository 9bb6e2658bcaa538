// The manager's own logic, driven through its device-side handlers directly: options,
// device lists, the played-audio copy and the host's callbacks.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "core/media/audio/audio_aec.h"
#include "tests/core/media/audio/manager_fixture.h"

namespace OrvaLib {
namespace {

using halvero::test::constantBlock;
using halvero::test::FakeAudioDeviceBackend;
using halvero::test::ManualEngine;
using halvero::test::sampleAt;

AudioBlock blockOver(std::vector<uint8_t>& bytes) {
  AudioBlock block;
  block.data = bytes.data();
  block.lengthBytes = static_cast<int32_t>(bytes.size());
  return block;
}

// The far end's sound reaches the speaker as in a call: a channel's packet, mixed into the
// block the device asks for. The device's buffer still holds what it played before (here a
// value no packet carries), so a copy taken before the mix would show it.
constexpr int16_t kPlayedBefore = -1234;

class FarEnd {
 public:
  explicit FarEnd(CMMAudioManager& m) : m_(m) {
    // A packet plays as soon as it is queued, each whole: no stretching within a call this short.
    m_.SetJitterBuffer(1, 20);
    m_.AddChannel(kChannel, ENGINE_PAYLOAD_PCM);
  }
  // Queues one packet of sound for the next block.
  void put(std::vector<uint8_t> sound) {
    AudioBlock packet = blockOver(sound);
    packet.sequence = sequence_++;
    packet.payloadType = ENGINE_PAYLOAD_PCM;
    ASSERT_EQ(1, m_.PutReceivedPacket(kChannel, &packet));
  }
  // The device asks for a block as long as the packet.
  void play(std::vector<uint8_t> sound) {
    const auto samples = static_cast<int>(sound.size() / 2);
    put(std::move(sound));
    auto bytes = constantBlock(kPlayedBefore, samples);
    auto block = blockOver(bytes);
    m_.OnPlayData(&block);
  }
  void play(int16_t value) { play(constantBlock(value)); }

 private:
  static constexpr int kChannel = 1;
  CMMAudioManager& m_;
  int sequence_ = 0;
};

// What the mixed and stream callbacks received: the first sample of each call.
struct Heard {
  std::vector<int16_t> first;
  void* lastUser = nullptr;
  static void Note(void* user, const int16_t* pcm, int) {
    auto* self = static_cast<Heard*>(user);
    self->first.push_back(pcm[0]);
    self->lastUser = user;
  }
};

TEST(ManagerOptions, ResultsAndStoredValues) {
  ManualEngine engine;
  CMMAudioManager& m = *engine.manager;
  struct Case {
    int option;
    int result;  // of both SetOption and GetOption
    bool stored;
  } cases[] = {
      {AUDIO_OPTION_AEC, 1, true},        {AUDIO_OPTION_AGC, 1, true},
      {AUDIO_OPTION_SPEAKER_MUTE, 0, true}, {AUDIO_OPTION_MIC_MUTE, 0, true},
      {2, 0, false}, {3, 0, false}, {4, 0, false}, {7, 0, false}, {47, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    const int one = 1;
    EXPECT_EQ(c.result, m.SetOption(c.option, &one));
    int read = -5;
    EXPECT_EQ(c.result, m.GetOption(c.option, &read));
    EXPECT_EQ(c.stored ? 1 : -5, read);
  }
  // 48 goes to the encoder stage: the outgoing payload type reads back.
  const int pcmu = ENGINE_PAYLOAD_PCMU;
  m.SetOption(AUDIO_OPTION_PAYLOAD_TYPE, &pcmu);
  int read = -5;
  m.GetOption(AUDIO_OPTION_PAYLOAD_TYPE, &read);
  EXPECT_EQ(ENGINE_PAYLOAD_PCMU, read);
  EXPECT_EQ(0, m.SetOption(AUDIO_OPTION_AEC, nullptr));
}

class ManagerDeviceLists : public ::testing::Test {
 protected:
  std::unique_ptr<CMMAudioManager> make(std::vector<halvero::audio::AudioDeviceEntry> list, bool pulse) {
    backend_ = std::make_shared<FakeAudioDeviceBackend>(list, list);
    CMMAudioManager::Parts parts;
    parts.devices = std::make_shared<const halvero::audio::AudioDeviceEnumerator>(backend_);
    parts.pulseFamily = pulse;
    return std::make_unique<CMMAudioManager>(std::move(parts));
  }
  static std::vector<halvero::audio::AudioDeviceEntry> named(int count) {
    std::vector<halvero::audio::AudioDeviceEntry> list;
    for (int i = 0; i < count; ++i) list.push_back({"Device " + std::to_string(i), "id" + std::to_string(i)});
    return list;
  }
  std::shared_ptr<FakeAudioDeviceBackend> backend_;
};

TEST_F(ManagerDeviceLists, NeverWritePastTheCapacity) {
  // Machines commonly list more ALSA devices than a caller's table holds.
  auto m = make(named(15), false);
  AudioDeviceInfo table[12];
  table[10].index = 777;
  EXPECT_EQ(10, m->GetCaptureDevices(table, 10));
  EXPECT_EQ(777, table[10].index);
  EXPECT_EQ(9, table[9].index);
  EXPECT_STREQ("Device 9", table[9].name);
  EXPECT_EQ(0, m->GetPlaybackDevices(table, 0));
  EXPECT_EQ(0, m->GetPlaybackDevices(nullptr, 10));
}

TEST_F(ManagerDeviceLists, PulseFamilyListsAtMostTwenty) {
  auto m = make(named(25), true);
  AudioDeviceInfo table[30];
  EXPECT_EQ(20, m->GetPlaybackDevices(table, 30));
}

TEST_F(ManagerDeviceLists, OverlongNameIsLeftOutAndIndexesStayTheEnumerations) {
  auto list = named(3);
  list[1].name = std::string(250, 'x');
  auto m = make(list, false);
  AudioDeviceInfo table[3];
  ASSERT_EQ(2, m->GetCaptureDevices(table, 3));
  EXPECT_EQ(0, table[0].index);
  EXPECT_EQ(2, table[1].index);
  EXPECT_STREQ("Device 2", table[1].name);
}

TEST(ManagerPlayedAudio, CapturedBlockMixesWithTheOldestPlayedSound) {
  ManualEngine engine;
  CMMAudioManager& m = *engine.manager;
  Heard mixed;
  m.SetMixedStreamCallback(1, &mixed, &Heard::Note);
  FarEnd farEnd(m);
  // Twelve played blocks (values 1..12) pass the 3200-byte copy by two blocks.
  for (int16_t v = 1; v <= 12; ++v) farEnd.play(v);
  // Only the excess went: the copy now starts at block 3, not at the newest block.
  auto mic = constantBlock(100);
  auto block = blockOver(mic);
  m.OnCaptureData(&block);
  ASSERT_TRUE(m.WaitHandedOff());
  ASSERT_EQ(1u, mixed.first.size());
  EXPECT_EQ(103, mixed.first[0]);
  // Nine blocks (4..12) remain; draining them leaves the microphone alone.
  for (int i = 0; i < 10; ++i) {
    auto again = constantBlock(100);
    auto b = blockOver(again);
    m.OnCaptureData(&b);
  }
  ASSERT_TRUE(m.WaitHandedOff());
  EXPECT_EQ(104, mixed.first[1]);
  EXPECT_EQ(112, mixed.first[9]);
  EXPECT_EQ(100, mixed.first[10]);
}

TEST(ManagerPlayedAudio, MixClampsAndLongBlocksKeepTheirNewestBytes) {
  ManualEngine engine;
  CMMAudioManager& m = *engine.manager;
  Heard mixed;
  m.SetMixedStreamCallback(1, &mixed, &Heard::Note);
  // One block longer than the whole copy: its newest 3200 bytes are kept.
  std::vector<uint8_t> longBlock = constantBlock(1, 1700);
  int16_t marker = 30000;
  std::memcpy(longBlock.data() + (1700 - 1600) * 2, &marker, 2);
  FarEnd(m).play(std::move(longBlock));
  auto mic = constantBlock(10000);
  auto capture = blockOver(mic);
  m.OnCaptureData(&capture);
  ASSERT_TRUE(m.WaitHandedOff());
  ASSERT_EQ(1u, mixed.first.size());
  EXPECT_EQ(32767, mixed.first[0]);  // 30000 + 10000 clamps
}

TEST(ManagerStreamCallbacks, ModesSelectTheThreadsSound) {
  ManualEngine engine;
  CMMAudioManager& m = *engine.manager;
  Heard heard;
  m.SetStreamCallback(AUDIO_STREAM_FAR_END, &heard, &Heard::Note);
  FarEnd farEnd(m);
  farEnd.play(5);
  auto mic = constantBlock(9);
  auto c = blockOver(mic);
  m.OnCaptureData(&c);
  ASSERT_TRUE(m.WaitHandedOff());
  EXPECT_EQ((std::vector<int16_t>{5}), heard.first);
  m.SetStreamCallback(AUDIO_STREAM_MICROPHONE, &heard, &Heard::Note);
  farEnd.play(5);
  m.OnCaptureData(&c);
  ASSERT_TRUE(m.WaitHandedOff());
  EXPECT_EQ((std::vector<int16_t>{5, 9}), heard.first);
  m.SetStreamCallback(3, &heard, &Heard::Note);
  farEnd.play(5);
  m.OnCaptureData(&c);
  ASSERT_TRUE(m.WaitHandedOff());
  EXPECT_EQ(2u, heard.first.size());
}

// Keeps the first sample and the place of each played block the echo stage is given, and
// hands each captured block straight on.
class PlayedReference : public IEchoStage {
 public:
  struct Played {
    int16_t first;
    int64_t timeUs;
    bool operator==(const Played&) const = default;
    friend void PrintTo(const Played& p, std::ostream* os) { *os << p.first << " at " << p.timeUs << " us"; }
  };
  void SetDataHandler(CAECDataHandler* handler) override { handler_ = handler; }
  void PutCaptured(const AudioBlock* block) override {
    AudioBlock copy = *block;
    if (handler_ != nullptr) handler_->OnAECData(&copy);
  }
  void PutPlayed(const AudioBlock* block) override { played.push_back({sampleAt(block->data, 0), block->timeUs}); }
  void Reset() override {}
  std::vector<Played> played;  // written on the playback device's thread: the test's own

 private:
  CAECDataHandler* handler_ = nullptr;
};

// The far end's copies (its stream, and the copy the microphone is mixed with for the
// recorder and the mixed stream) take each block as it is played, muted or not: a copy
// taken before the mix is one block late and, after a mute, the muted block's silence
// (while the block at the mute was never copied at all). The echo canceller's reference is
// the sound the device says it is playing, at the place it gives: on entry the device's
// buffer holds what it took last time, and the place is where that is heard.
TEST(ManagerPlayedAudio, FarEndCopiesAreEachBlockAndTheEchoReferenceIsWhatIsHeardAtItsPlace) {
  std::vector<int16_t> speaker;  // the first sample of each block the device took
  PlayedReference* echo = nullptr;
  ManualEngine engine(
      nullptr, [&](const uint8_t* data, int) { speaker.push_back(sampleAt(data, 0)); },
      [&](CMMAudioManager::Parts& parts) {
        auto reference = std::make_unique<PlayedReference>();
        echo = reference.get();
        parts.echo = std::move(reference);
      });
  ASSERT_TRUE(engine.open());
  CMMAudioManager& m = *engine.manager;
  const int on = 1, off = 0;
  m.SetOption(AUDIO_OPTION_AEC, &on);
  Heard farEndStream, mixed;
  m.SetStreamCallback(AUDIO_STREAM_FAR_END, &farEndStream, &Heard::Note);
  m.SetMixedStreamCallback(1, &mixed, &Heard::Note);  // the silent microphone with the played copy
  FarEnd farEnd(m);

  struct Step {
    int16_t value;
    bool muted;
  };
  const Step steps[] = {{101, false}, {102, false}, {103, true}, {104, true}, {105, false}, {106, false}};
  std::vector<int16_t> everyValue, played;
  std::vector<PlayedReference::Played> reference;
  int16_t onEntry = 0;  // the manual speaker starts on silence
  for (const Step& step : steps) {
    m.SetOption(AUDIO_OPTION_SPEAKER_MUTE, step.muted ? &on : &off);
    // The manual speaker hears the sound on entry one period before the engine's clock.
    const int64_t placeUs = static_cast<int64_t>(engine.mixerClock.NowMs()) * 1000 - 20'000;
    farEnd.put(constantBlock(step.value));
    engine.playClock.tick();
    engine.captureClock.tick();
    everyValue.push_back(step.value);
    played.push_back(step.muted ? 0 : step.value);
    if (!step.muted) reference.push_back({onEntry, placeUs});
    onEntry = played.back();
  }
  ASSERT_TRUE(m.WaitHandedOff());
  EXPECT_EQ(played, speaker);
  EXPECT_EQ(everyValue, farEndStream.first) << "the far-end stream, muted or not";
  EXPECT_EQ(everyValue, mixed.first) << "the played copy the microphone is mixed with";
  EXPECT_EQ(reference, echo->played) << "the echo canceller's reference and its place";
}

// A setter never waits for a call in progress (that call may be waiting for a lock the
// setter's caller holds): the call ends with the old user value, and no later call gets it.
TEST(ManagerStreamCallbacks, SetterNeverWaitsForACallInProgress) {
  ManualEngine engine;
  CMMAudioManager& m = *engine.manager;
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool inCall = false;
    bool release = false;
    bool callEnded = false;
    std::atomic<int> callsWithOld{0};
  } gate;
  static Gate* g;
  g = &gate;
  auto blocking = [](void* user, const int16_t*, int) {
    if (user != g) return;
    g->callsWithOld++;
    std::unique_lock lock(g->mutex);
    g->inCall = true;
    g->changed.notify_all();
    g->changed.wait_for(lock, std::chrono::seconds(10), [] { return g->release; });
    g->callEnded = true;
  };
  m.SetStreamCallback(AUDIO_STREAM_MICROPHONE, &gate, blocking);
  std::thread capture([&] {
    auto mic = constantBlock(1);
    auto c = blockOver(mic);
    m.OnCaptureData(&c);
  });
  {
    std::unique_lock lock(gate.mutex);
    ASSERT_TRUE(gate.changed.wait_for(lock, std::chrono::seconds(10), [&] { return gate.inCall; }));
  }
  Heard other;
  m.SetStreamCallback(AUDIO_STREAM_MICROPHONE, &other, &Heard::Note);
  {
    std::lock_guard lock(gate.mutex);
    EXPECT_FALSE(gate.callEnded) << "the setter waited for the call";
    gate.release = true;
  }
  gate.changed.notify_all();
  capture.join();
  auto mic = constantBlock(1);
  auto c = blockOver(mic);
  m.OnCaptureData(&c);
  ASSERT_TRUE(m.WaitHandedOff());
  EXPECT_EQ(1, gate.callsWithOld.load());
  EXPECT_EQ(&other, other.lastUser);
}

// Fakes behind the echo canceller, gain control and recorder hooks: they count what the
// manager hands them.
struct HookCounts {
  int capturedIn = 0, playedIn = 0, echoResets = 0, gainStates = 0, gainFrames = 0, recorded = 0;
  std::vector<int16_t> recordedFirst;
};

class CountingEcho : public IEchoStage {
 public:
  explicit CountingEcho(HookCounts& counts) : counts_(counts) {}
  void SetDataHandler(CAECDataHandler* handler) override { handler_ = handler; }
  // Delivers each captured block at once, as a canceller that completed a pair would.
  void PutCaptured(const AudioBlock* block) override {
    ++counts_.capturedIn;
    AudioBlock copy = *block;
    if (handler_) handler_->OnAECData(&copy);
  }
  void PutPlayed(const AudioBlock*) override { ++counts_.playedIn; }
  void Reset() override { ++counts_.echoResets; }

 private:
  HookCounts& counts_;
  CAECDataHandler* handler_ = nullptr;
};

class CountingGain : public IGainControl {
 public:
  explicit CountingGain(HookCounts& counts) : counts_(counts) { ++counts_.gainStates; }
  void ProcessFrame(int16_t*) override { ++counts_.gainFrames; }

 private:
  HookCounts& counts_;
};

class CountingRecorder : public CNullAudioRecorder {
 public:
  explicit CountingRecorder(HookCounts& counts) : counts_(counts) {}
  void Write(const uint8_t* pcm, int) override {
    ++counts_.recorded;
    counts_.recordedFirst.push_back(sampleAt(pcm, 0));
  }

 private:
  HookCounts& counts_;
};

class ManagerHooks : public ::testing::Test {
 protected:
  ManagerHooks() {
    CMMAudioManager::Parts parts;
    parts.echo = std::make_unique<CountingEcho>(counts_);
    parts.recorder = std::make_unique<CountingRecorder>(counts_);
    parts.gainControl = [this] { return std::make_unique<CountingGain>(counts_); };
    m_ = std::make_unique<CMMAudioManager>(std::move(parts));
    m_->OpenCapture(nullptr, 8000, 20, &sent_);  // no device, but the handler is kept
    farEnd_ = std::make_unique<FarEnd>(*m_);
  }
  void capture(int16_t value) {
    auto bytes = constantBlock(value);
    auto block = blockOver(bytes);
    m_->OnCaptureData(&block);
  }
  void play(int16_t value) { farEnd_->play(value); }
  HookCounts counts_;
  halvero::test::KeptBlocks sent_;
  std::unique_ptr<CMMAudioManager> m_;
  std::unique_ptr<FarEnd> farEnd_;
};

TEST_F(ManagerHooks, EchoCancellerGetsBothSidesExceptWhileMuted) {
  const int on = 1;
  m_->SetOption(AUDIO_OPTION_AEC, &on);
  capture(1);
  play(2);
  EXPECT_EQ(1, counts_.capturedIn);
  EXPECT_EQ(1, counts_.playedIn);
  EXPECT_EQ(1u, sent_.count());  // the cancelled block went on to the encoder
  m_->SetOption(AUDIO_OPTION_SPEAKER_MUTE, &on);
  play(3);
  EXPECT_EQ(1, counts_.playedIn);
}

TEST_F(ManagerHooks, EchoStageStartsAfreshWhenSwitchedAndWithEachCapture) {
  const int on = 1, off = 0;
  const int opened = counts_.echoResets;  // the fixture opened the capture side
  EXPECT_EQ(1, opened);
  m_->SetOption(AUDIO_OPTION_AEC, &on);
  m_->SetOption(AUDIO_OPTION_AEC, &on);  // set again unchanged: the call goes on
  EXPECT_EQ(2, counts_.echoResets);
  m_->SetOption(AUDIO_OPTION_AEC, &off);
  EXPECT_EQ(3, counts_.echoResets);
  m_->CloseCapture();
  EXPECT_EQ(4, counts_.echoResets);
  m_->OpenCapture(nullptr, 8000, 20, &sent_);
  EXPECT_EQ(5, counts_.echoResets);
}

TEST_F(ManagerHooks, GainControlRunsPerWholeFrameAndStartsAfreshWhenSwitchedOn) {
  const int on = 1, off = 0;
  capture(1);
  EXPECT_EQ(0, counts_.gainFrames);
  m_->SetOption(AUDIO_OPTION_AGC, &on);
  m_->SetOption(AUDIO_OPTION_AGC, &on);
  capture(1);
  EXPECT_EQ(1, counts_.gainStates);
  EXPECT_EQ(2, counts_.gainFrames);  // 160 samples: two 80-sample frames
  std::vector<uint8_t> odd = constantBlock(1, 200);  // 2 frames and a 40-sample remainder
  auto block = blockOver(odd);
  m_->OnCaptureData(&block);
  EXPECT_EQ(4, counts_.gainFrames);
  m_->SetOption(AUDIO_OPTION_AGC, &off);
  capture(1);
  EXPECT_EQ(4, counts_.gainFrames);
  m_->SetOption(AUDIO_OPTION_AGC, &on);
  EXPECT_EQ(2, counts_.gainStates);
}

TEST_F(ManagerHooks, RecorderGetsMicrophoneWithFarEndOrAloneWhenNoneIsBuffered) {
  m_->EnableRecording(1);
  capture(100);  // nothing played yet
  play(5);
  capture(100);
  ASSERT_TRUE(m_->WaitHandedOff());
  m_->EnableRecording(0);
  capture(100);
  ASSERT_TRUE(m_->WaitHandedOff());
  EXPECT_EQ((std::vector<int16_t>{100, 105}), counts_.recordedFirst);
}

// A recorder whose disk hangs, or a host's callback that does not return, stalls the
// manager's worker alone: the capture and playback threads keep their pace with the echo
// canceller on, every block is encoded and sent meanwhile, and once the stall ends the
// worker catches up with nothing lost.
class Gate {
 public:
  void Wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  bool WaitForAWaiter() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return waiting_ > 0; });
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

class StalledRecorder : public CNullAudioRecorder {
 public:
  explicit StalledRecorder(Gate& gate, std::atomic<int>& written) : gate_(gate), written_(written) {}
  void Write(const uint8_t*, int) override {
    gate_.Wait();
    ++written_;
  }

 private:
  Gate& gate_;
  std::atomic<int>& written_;
};

TEST(ManagerWorker, AStalledRecorderOrCallbackHoldsUpNeitherDeviceThread) {
  enum class Stall { recorder, mixedCallback, farEndCallback, microphoneCallback };
  static Gate* gate = nullptr;
  static std::atomic<int>* reached = nullptr;
  const auto stalling = [](void*, const int16_t*, int) {
    gate->Wait();
    ++*reached;
  };
  for (const Stall stall : {Stall::recorder, Stall::mixedCallback, Stall::farEndCallback, Stall::microphoneCallback}) {
    SCOPED_TRACE(static_cast<int>(stall));
    Gate stallGate;
    std::atomic<int> written{0};
    gate = &stallGate;
    reached = &written;
    ManualEngine engine(nullptr, nullptr, [&](CMMAudioManager::Parts& parts) {
      parts.echo = std::make_unique<CAudioAEC>();
      parts.recorder = std::make_unique<StalledRecorder>(stallGate, written);
    });
    ASSERT_TRUE(engine.open());
    const int on = 1;
    engine.manager->SetOption(AUDIO_OPTION_AEC, &on);
    switch (stall) {
      case Stall::recorder: engine.manager->EnableRecording(1); break;
      case Stall::mixedCallback: engine.manager->SetMixedStreamCallback(1, nullptr, stalling); break;
      case Stall::farEndCallback: engine.manager->SetStreamCallback(AUDIO_STREAM_FAR_END, nullptr, stalling); break;
      case Stall::microphoneCallback:
        engine.manager->SetStreamCallback(AUDIO_STREAM_MICROPHONE, nullptr, stalling);
        break;
    }
    constexpr int kBlocks = 100;
    std::mutex mutex;
    std::condition_variable changed;
    int devicesDone = 0;
    const auto device = [&](halvero::audio::ManualAudioClock& clock) {
      return std::thread([&] {
        for (int i = 0; i < kBlocks; ++i) clock.tick();
        std::lock_guard lock(mutex);
        ++devicesDone;
        changed.notify_all();
      });
    };
    std::thread playback = device(engine.playClock);
    std::thread capture = device(engine.captureClock);
    EXPECT_TRUE(stallGate.WaitForAWaiter()) << "the worker stalled";
    {
      std::unique_lock lock(mutex);
      EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return devicesDone == 2; }))
          << devicesDone << " of the two device threads kept going while the worker stalled";
    }
    EXPECT_EQ(static_cast<size_t>(kBlocks), engine.sent.count()) << "every block encoded and sent meanwhile";
    stallGate.Open();
    playback.join();
    capture.join();
    ASSERT_TRUE(engine.manager->WaitHandedOff());
    EXPECT_EQ(kBlocks, written.load()) << "the worker caught up with every block";
    EXPECT_EQ(0u, engine.manager->HandOffDropped());
  }
}

}  // namespace
}  // namespace OrvaLib

namespace OrvaLib {
namespace {

// Sound the capture device lost (its count jumps) rides on the next encoded block, so the
// RTP timestamp keeps counting the device's samples; silence put in, a count started
// again at a new open and uncounted blocks skip nothing.
TEST(ManagerCapture, SoundTheDeviceLostRidesOnTheNextBlock) {
  ManualEngine engine;
  ASSERT_TRUE(engine.open());
  struct Step {
    int64_t deviceSample;
    int skipped;
  };
  const Step steps[] = {{0, 0},   {160, 0},  {560, 240}, {kDeviceSamplePutIn, 0}, {880, 0}, {1100, 60},
                        {0, 0},   {160, 0},  {kDeviceSampleNotCounted, 0},        {900, 0}};
  for (const Step& step : steps) {
    auto bytes = constantBlock(7);
    AudioBlock block = blockOver(bytes);
    block.deviceSample = step.deviceSample;
    engine.manager->OnCaptureData(&block);
  }
  std::lock_guard lock(engine.sent.mutex_);
  ASSERT_EQ(std::size(steps), engine.sent.blocks.size());
  for (size_t i = 0; i < std::size(steps); ++i) {
    EXPECT_EQ(steps[i].skipped, engine.sent.blocks[i].skippedSamples) << "block " << i;
  }
}

}  // namespace
}  // namespace OrvaLib
