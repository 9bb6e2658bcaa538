// Whole capture and playback paths on manual-clock devices: every tick is one 20 ms block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include "tests/core/media/audio/manager_fixture.h"

namespace OrvaLib {
namespace {

using halvero::test::constantBlock;
using halvero::test::ManualEngine;
using halvero::test::sampleAt;

// A 1 kHz tone at 8000 Hz that continues across blocks.
struct Tone {
  int sample = 0;
  void operator()(uint8_t* data, int length) {
    for (int i = 0; i < length / 2; ++i, ++sample) {
      auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000.0 * sample / 8000.0));
      std::memcpy(data + 2 * i, &v, 2);
    }
  }
};

int peak(const uint8_t* data, int length) {
  int most = 0;
  for (int i = 0; i < length / 2; ++i) most = std::max(most, std::abs(int(sampleAt(data, i))));
  return most;
}

TEST(ManagerPaths, MicrophoneMuteStillSendsEncodedSilenceAtTheBlockRate) {
  ManualEngine engine(Tone{});
  engine.setPayloadType(ENGINE_PAYLOAD_PCMU);
  ASSERT_TRUE(engine.open());
  const int on = 1;
  engine.manager->SetOption(AUDIO_OPTION_MIC_MUTE, &on);
  engine.captureClock.tick(50);
  ASSERT_EQ(50u, engine.sent.count());
  for (const auto& block : engine.sent.blocks) {
    EXPECT_EQ(ENGINE_PAYLOAD_PCMU, block.payloadType);
    ASSERT_EQ(160u, block.bytes.size());
    // u-law silence (0xFF, or 0x7F for the zero of the other sign).
    EXPECT_TRUE(std::all_of(block.bytes.begin(), block.bytes.end(),
                            [](uint8_t b) { return b == 0xFF || b == 0x7F; }));
  }
  const int off = 0;
  engine.manager->SetOption(AUDIO_OPTION_MIC_MUTE, &off);
  engine.captureClock.tick();
  EXPECT_FALSE(std::all_of(engine.sent.blocks.back().bytes.begin(), engine.sent.blocks.back().bytes.end(),
                           [](uint8_t b) { return b == 0xFF || b == 0x7F; }));
}

TEST(ManagerPaths, SpeakerMuteStillDrainsTheQueues) {
  std::vector<int> peaks;
  ManualEngine engine(nullptr, [&](const uint8_t* data, int length) { peaks.push_back(peak(data, length)); });
  ASSERT_TRUE(engine.open());
  engine.manager->SetJitterBuffer(1, 10);
  engine.manager->AddChannel(1, ENGINE_PAYLOAD_PCM);
  auto put = [&](int first, int count) {
    for (int s = first; s < first + count; ++s) {
      auto bytes = constantBlock(4000);
      AudioBlock block;
      block.sequence = s;
      block.payloadType = ENGINE_PAYLOAD_PCM;
      block.data = bytes.data();
      block.lengthBytes = 320;
      ASSERT_EQ(1, engine.manager->PutReceivedPacket(1, &block));
    }
  };
  put(0, 5);
  const int on = 1, off = 0;
  engine.manager->SetOption(AUDIO_OPTION_SPEAKER_MUTE, &on);
  // Five packets, then the channel's bridge and its 60 ms fade of the last sound.
  engine.playClock.tick(10);
  EXPECT_TRUE(std::all_of(peaks.begin(), peaks.end(), [](int p) { return p == 0; }));
  // Unmuted, nothing old is left to play: the queue was consumed while muted.
  engine.manager->SetOption(AUDIO_OPTION_SPEAKER_MUTE, &off);
  peaks.clear();
  engine.playClock.tick(4);
  EXPECT_TRUE(std::all_of(peaks.begin(), peaks.end(), [](int p) { return p == 0; }));
  // And new packets play again.
  put(5, 5);
  peaks.clear();
  engine.playClock.tick(6);
  EXPECT_TRUE(std::any_of(peaks.begin(), peaks.end(), [](int p) { return p == 4000; }));
}

TEST(ManagerPaths, ConferenceTakesTheMicrophoneOffTheEncoder) {
  ManualEngine engine(Tone{});
  engine.setPayloadType(ENGINE_PAYLOAD_PCMU);
  ASSERT_TRUE(engine.open());
  engine.captureClock.tick(2);
  EXPECT_EQ(2u, engine.sent.count());
  EXPECT_EQ(1, engine.manager->EnableConference(1, nullptr));
  EXPECT_EQ(1, engine.manager->HasChannel(0));
  engine.captureClock.tick(5);
  EXPECT_EQ(2u, engine.sent.count());
  engine.manager->EnableConference(0, nullptr);
  EXPECT_EQ(0, engine.manager->HasChannel(0));
  engine.captureClock.tick();
  EXPECT_EQ(3u, engine.sent.count());
}

// The engine's clock for the mixer, which can run one step of the test at the moment the
// owner's thread next reads it: the mixer reads it as it makes a channel.
class SteppingClock : public IMonotonicClock {
 public:
  explicit SteppingClock(const IMonotonicClock& base) : base_(base) {}
  uint64_t NowMs() const override {
    if (step_ && std::this_thread::get_id() == owner_) {
      auto step = std::move(step_);
      step_ = nullptr;
      step();
    }
    return base_.NowMs();
  }
  void stepAtNextRead(std::function<void()> step) {
    owner_ = std::this_thread::get_id();
    step_ = std::move(step);
  }
  bool stepped() const { return !step_; }

 private:
  const IMonotonicClock& base_;
  mutable std::function<void()> step_;
  std::thread::id owner_;
};

// What a conference hands out for one member: one mix per played block.
class MemberMixes : public CConfMixDataHandler {
 public:
  explicit MemberMixes(int member) : member_(member) {}
  void OnConfMixData(int channelId, const uint8_t* data, int lengthBytes) override {
    if (channelId == member_) mixes.emplace_back(data, data + lengthBytes);
  }
  std::vector<std::vector<uint8_t>> mixes;

 private:
  int member_;
};

bool pcmuHasSound(const std::vector<uint8_t>& bytes) {
  return std::any_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0xFF && b != 0x7F; });
}

// Our voice reaches a conference's member as soon as it reaches the far end of a plain
// call: the microphone's channel plays at the depth of the calls' channels, not at a
// depth of its own that the mixer stretches the voice to fill. A block captured while the
// conference starts still goes out, by one path or the other.
TEST(ManagerPaths, ConferenceSendsOurVoiceWithoutDelayOrALostFirstBlock) {
  constexpr int kMember = 1;
  int16_t micValue = 0;  // what the next captured block holds
  std::unique_ptr<SteppingClock> mixerClock;
  ManualEngine engine(
      [&](uint8_t* data, int length) {
        auto bytes = constantBlock(micValue, length / 2);
        std::memcpy(data, bytes.data(), static_cast<size_t>(length));
      },
      nullptr,
      [&](CMMAudioManager::Parts& parts) {
        mixerClock = std::make_unique<SteppingClock>(*parts.clock);
        parts.clock = mixerClock.get();
      });
  engine.setPayloadType(ENGINE_PAYLOAD_PCMU);
  // The member as the adapter adds a call's line: the channel, then the calls' depth.
  engine.manager->AddChannel(kMember, ENGINE_PAYLOAD_PCMU);
  engine.manager->SetJitterBuffer(1, 10);
  ASSERT_TRUE(engine.open());
  MemberMixes member(kMember);
  std::vector<std::vector<uint8_t>> plain;  // what the encoder sent, block by block
  auto keepSent = [&] {
    std::lock_guard lock(engine.sent.mutex_);
    for (auto& kept : engine.sent.blocks) plain.push_back(std::move(kept.bytes));
    engine.sent.blocks.clear();
  };
  auto round = [&] {
    engine.captureClock.tick();
    engine.playClock.tick();
    keepSent();
  };
  // Blocks of `out` from an impulse's capture to the first block that carries it.
  auto impulseDelay = [&](const std::vector<std::vector<uint8_t>>& out, int settleRounds) {
    for (int r = 0; r < settleRounds; ++r) round();
    const size_t before = out.size();
    micValue = 8000;
    round();
    micValue = 0;
    for (int r = 0; r < 20; ++r) round();
    for (size_t i = before; i < out.size(); ++i) {
      if (pcmuHasSound(out[i])) return static_cast<int>(i - before);
    }
    return -1;
  };
  const int plainDelay = impulseDelay(plain, 40);
  ASSERT_GE(plainDelay, 0);

  // The conference starts while the microphone delivers a block.
  const size_t sentBeforeConference = plain.size();
  micValue = 12000;
  mixerClock->stepAtNextRead([&] { engine.captureClock.tick(); });
  ASSERT_EQ(1, engine.manager->EnableConference(1, &member));
  ASSERT_TRUE(mixerClock->stepped()) << "no block was captured while the conference started";
  micValue = 0;
  for (int r = 0; r < 10; ++r) round();
  const bool sentPlain = std::any_of(plain.begin() + static_cast<std::ptrdiff_t>(sentBeforeConference),
                                     plain.end(), pcmuHasSound);
  const bool mixed = std::any_of(member.mixes.begin(), member.mixes.end(), pcmuHasSound);
  EXPECT_TRUE(sentPlain || mixed) << "the block captured as the conference started went nowhere";

  const int conferenceDelay = impulseDelay(member.mixes, 100);
  std::printf("our impulse reaches the far end after %d blocks in a call, %d in a conference\n", plainDelay,
              conferenceDelay);
  EXPECT_EQ(plainDelay, conferenceDelay);
}

// Engine A's capture -> encode -> a loss-free packet path -> B's jitter buffer -> B's
// playback. The packet path stamps RTP-like sequence numbers as the RTP layer would.
class TwoEngines {
 public:
  TwoEngines(int payloadType, halvero::audio::BlockGenerator input,
             halvero::audio::BlockObserver output)
      : a(std::move(input)), b(nullptr, std::move(output)) {
    a.setPayloadType(payloadType);
    b.manager->SetJitterBuffer(1, 10);
    b.manager->AddChannel(1, payloadType);
  }
  bool open() { return a.open() && b.open(); }
  // Moves every block A sent so far into B.
  void carry() { halvero::test::carryPackets(a.sent, *b.manager, 1, sequence_); }
  ManualEngine a;
  ManualEngine b;

 private:
  int sequence_ = 0;
};

TEST(ManagerPaths, ToneCrossesTwoEnginesWithAFixedLatency) {
  for (int payloadType : {ENGINE_PAYLOAD_PCMU, ENGINE_PAYLOAD_G729}) {
    SCOPED_TRACE(payloadType);
    int tick = 0;
    int toneStartTick = 20;
    int heardAt = -1;
    bool toneOn = false;
    std::vector<int> peaks;
    TwoEngines pair(
        payloadType,
        [&](uint8_t* data, int length) {
          static Tone tone;
          if (toneOn) {
            tone(data, length);
          } else {
            std::memset(data, 0, static_cast<size_t>(length));
          }
        },
        [&](const uint8_t* data, int length) {
          int p = peak(data, length);
          peaks.push_back(p);
          if (heardAt < 0 && p > 2000) heardAt = tick;
        });
    ASSERT_TRUE(pair.open());
    for (tick = 0; tick < 200; ++tick) {
      toneOn = tick >= toneStartTick;
      pair.a.captureClock.tick();
      pair.a.playClock.tick();
      pair.carry();
      pair.b.captureClock.tick();
      pair.b.playClock.tick();
    }
    ASSERT_GE(heardAt, toneStartTick);
    const int latencyBlocks = heardAt - toneStartTick;
    std::printf("payload %d: capture-to-playback latency %d blocks (%d ms)\n", payloadType, latencyBlocks,
                latencyBlocks * 20);
    EXPECT_LE(latencyBlocks, 5);
    // Once heard, the tone plays without a gap.
    for (size_t i = static_cast<size_t>(heardAt) + 3; i < peaks.size(); ++i) EXPECT_GT(peaks[i], 2000) << i;
  }
}

// Capture and playback clocks that disagree by 1 %: the path must neither grow without
// bound nor starve for good. Each captured block carries its number in every sample, so
// B's output shows exactly how far behind the capture it plays.
TEST(ManagerPaths, ClockDriftKeepsEveryBufferBounded) {
  struct Drift {
    const char* scenario;
    int captureTicks;
    int playTicks;
  } drifts[] = {{"capture fast", 101, 100}, {"playback fast", 100, 101}};
  for (const auto& drift : drifts) {
    SCOPED_TRACE(drift.scenario);
    int captured = 0;
    int lastPlayed = -1;
    int worstLag = 0;
    int worstLagFirstHalf = 0;
    int silentRun = 0, worstSilentRun = 0;
    TwoEngines pair(
        ENGINE_PAYLOAD_PCM,
        [&](uint8_t* data, int length) {
          auto v = static_cast<int16_t>(1 + (captured++ % 30000));
          for (int i = 0; i < length / 2; ++i) std::memcpy(data + 2 * i, &v, 2);
        },
        [&](const uint8_t* data, int) {
          int16_t v = sampleAt(data, 0);
          if (v == 0) {
            worstSilentRun = std::max(worstSilentRun, ++silentRun);
            return;
          }
          silentRun = 0;
          lastPlayed = v - 1;
        });
    ASSERT_TRUE(pair.open());
    // Ten minutes: 30,000 blocks of the slower clock.
    for (int round = 0; round < 300; ++round) {
      for (int t = 0; t < std::max(drift.captureTicks, drift.playTicks); ++t) {
        if (t < drift.captureTicks) pair.a.captureClock.tick();
        pair.carry();
        if (t < drift.playTicks) pair.b.playClock.tick();
        if (lastPlayed >= 0 && captured > 100) {
          int lag = (captured - 1) % 30000 - lastPlayed;
          if (lag < 0) lag += 30000;
          worstLag = std::max(worstLag, lag);
        }
      }
      if (round == 149) worstLagFirstHalf = worstLag;
    }
    std::printf("%s: worst lag %d blocks, longest silent run %d blocks\n", drift.scenario, worstLag,
                worstSilentRun);
    // The jitter buffer trims a queue that stays deep for half a minute, so a 1 % drift
    // settles at about thirty blocks and never grows past that.
    EXPECT_LE(worstLag, 40);
    EXPECT_LE(worstLag, worstLagFirstHalf + 2);
    EXPECT_LE(worstSilentRun, 10);
  }
}

// Streams that hand over whatever block the test gives them, placed as the test says.
struct HandCapture : halvero::audio::CaptureStream {
  bool open(const std::string&, const halvero::audio::AudioStreamFormat&, halvero::audio::CaptureSink& s) override {
    sink = &s;
    return true;
  }
  void close() override { sink = nullptr; }
  halvero::audio::CaptureSink* sink = nullptr;
};
struct HandPlayback : halvero::audio::PlaybackStream {
  bool open(const std::string&, const halvero::audio::AudioStreamFormat&, halvero::audio::PlaybackSource& s) override {
    source = &s;
    return true;
  }
  void close() override { source = nullptr; }
  halvero::audio::PlaybackSource* source = nullptr;
};

struct PlacedBlocks : CAudioCaptureDataHandler, CAudioPlayDataHandler {
  void OnCaptureData(AudioBlock* block) override { blocks.push_back(*block); }
  void OnPlayData(AudioBlock* block) override { blocks.push_back(*block); }
  std::vector<AudioBlock> blocks;
};

// A block reaches the engine with its device's microsecond and sample position as the
// stream gave them: no rounding to milliseconds, nothing cut to 32 bits (the time here is
// past the 49.7 days where 32-bit milliseconds wrap). A time the stream did not know is
// the moment of the hand-over.
TEST(ManagerPaths, BlocksKeepTheirDevicesMicrosecondAndSamplePosition) {
  auto devices = std::make_shared<const halvero::audio::AudioDeviceEnumerator>(
      std::make_shared<halvero::test::FakeAudioDeviceBackend>(std::vector<halvero::audio::AudioDeviceEntry>{},
                                                              std::vector<halvero::audio::AudioDeviceEntry>{}));
  halvero::test::ManualMonotonicClock clock;
  constexpr int64_t kLateUs = (int64_t{1} << 32) * 1000 + 123'457;
  const halvero::audio::BlockPlace places[] = {
      {kLateUs, 987'654'321'000}, {kLateUs + 20'000, halvero::audio::kSamplePutIn}, {0, 160}};
  std::vector<uint8_t> bytes(320, 0);

  auto captureStream = std::make_unique<HandCapture>();
  HandCapture& capture = *captureStream;
  CDeviceCapture microphone(std::move(captureStream), devices, clock);
  auto playStream = std::make_unique<HandPlayback>();
  HandPlayback& play = *playStream;
  CDevicePlay speaker(std::move(playStream), devices, clock);
  PlacedBlocks captured, played;
  ASSERT_EQ(1, microphone.Open(nullptr, 8000, 20, &captured));
  ASSERT_EQ(1, speaker.Open(nullptr, 8000, 20, &played));
  for (const auto& place : places) {
    capture.sink->onCapturedAt(bytes.data(), 320, place);
    play.source->onPlaybackAt(bytes.data(), 320, place);
  }
  ASSERT_EQ(3u, captured.blocks.size());
  ASSERT_EQ(3u, played.blocks.size());
  for (const PlacedBlocks* side : {&captured, &played}) {
    EXPECT_EQ(kLateUs, side->blocks[0].timeUs);
    EXPECT_EQ(kLateUs + 20'000, side->blocks[1].timeUs);
    EXPECT_EQ(static_cast<int64_t>(clock.NowMs()) * 1000, side->blocks[2].timeUs) << "the hand-over";
  }
  EXPECT_EQ(987'654'321'000, captured.blocks[0].deviceSample);
  EXPECT_EQ(kDeviceSamplePutIn, captured.blocks[1].deviceSample);
  EXPECT_EQ(987'654'321'000, played.blocks[0].deviceSample);
}

}  // namespace
}  // namespace OrvaLib
