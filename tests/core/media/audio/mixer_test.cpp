// The mixer: saturation, channel routing, the conference in which every member hears
// everyone else, and a steady tone through both when the clocks differ.

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <vector>

#include "core/media/audio/audio_block.h"
#include "core/media/audio/audio_mix3.h"
#include "core/media/audio/codec_g711.h"
#include "core/media/audio/mix_samples.h"
#include "tone_listener.h"

namespace {

using Law = OrvaLib::CCodecG711::Law;
using OrvaLib::CAudioMix3;
using OrvaLib::CCodecG711;

constexpr int kSamples = 160;
constexpr int kBlockBytes = 320;

// Puts one 20 ms packet of a constant level: PCM for payload type -1, u-law otherwise.
int PutLevel(CAudioMix3& mixer, int id, int sequence, int16_t level, int payloadType = ENGINE_PAYLOAD_PCM) {
  std::vector<int16_t> pcm(kSamples, level);
  std::vector<uint8_t> ulaw(kSamples, CCodecG711::EncodeSample(Law::kMu, level));
  AudioBlock block;
  block.sequence = sequence;
  block.payloadType = payloadType;
  if (payloadType == ENGINE_PAYLOAD_PCMU) {
    block.data = ulaw.data();
    block.lengthBytes = kSamples;
  } else {
    block.data = reinterpret_cast<uint8_t*>(pcm.data());
    block.lengthBytes = kBlockBytes;
  }
  return mixer.PutPacket(id, &block);
}

std::vector<int16_t> MixBlock(CAudioMix3& mixer) {
  std::vector<int16_t> out(kSamples, 4321); // stale content that must not survive
  mixer.Mix(reinterpret_cast<uint8_t*>(out.data()), kBlockBytes);
  return out;
}

TEST(Mixer, SaturatesOnceWhateverTheOrder) {
  struct Row {
    const char* name;
    std::vector<int16_t> levels;
    int16_t expected;
  };
  const Row rows[] = {
      {"nothing", {}, 0},
      {"positive clip", {30000, 10000}, 32767},
      {"negative clip at -32767", {-30000, -10000}, -32767},
      {"full scale negative alone", {-32768}, -32767},
      {"clip comes back within range", {20000, 20000, -30000}, 10000},
      {"same in another order", {-30000, 20000, 20000}, 10000},
  };
  for (const Row& row : rows) {
    CAudioMix3 mixer;
    for (size_t i = 0; i < row.levels.size(); ++i) {
      mixer.AddChannel(static_cast<int>(i + 1), ENGINE_PAYLOAD_PCM);
      PutLevel(mixer, static_cast<int>(i + 1), 1, row.levels[i]);
    }
    const auto out = MixBlock(mixer);
    EXPECT_EQ(row.expected, out[0]) << row.name;
    EXPECT_EQ(row.expected, out[kSamples - 1]) << row.name;
  }
}

TEST(Mixer, MixSamplesClampsEachPair) {
  std::vector<int16_t> dst = {30000, -30000, -32768, 5, 7};
  const std::vector<int16_t> src = {10000, -10000, 0, -5, 1};
  OrvaLib::MixSamples(dst.data(), src.data(), 4);
  EXPECT_EQ((std::vector<int16_t>{32767, -32767, -32767, 0, 7}), dst);
  OrvaLib::MixSamples(dst.data(), src.data(), 0);
  EXPECT_EQ(32767, dst[0]);
}

TEST(Mixer, RoutesPacketsByIdAndKeepsAnExistingChannel) {
  CAudioMix3 mixer;
  EXPECT_EQ(0, mixer.PutPacket(7, nullptr));
  EXPECT_EQ(0, mixer.SetChannelHold(7, 1));
  EXPECT_EQ(1, mixer.AddChannel(7, ENGINE_PAYLOAD_PCM));
  EXPECT_EQ(1, mixer.HasChannel(7));
  EXPECT_EQ(1, PutLevel(mixer, 7, 1, 1000));
  EXPECT_EQ(1, PutLevel(mixer, 7, 1, 1000)); // refused by the channel, still routed
  EXPECT_EQ(1, mixer.AddChannel(7, ENGINE_PAYLOAD_PCMU)); // keeps the queued packet
  EXPECT_EQ(1000, MixBlock(mixer)[0]);
  EXPECT_EQ(0, MixBlock(mixer)[0]); // queue empty: silence
  EXPECT_EQ(1, mixer.RemoveChannel(7));
  EXPECT_EQ(1, mixer.RemoveChannel(7));
  EXPECT_EQ(0, mixer.HasChannel(7));
}

TEST(Mixer, TwentyChannelsAllHeard) {
  CAudioMix3 mixer;
  int expected = 0;
  for (int id = 1; id <= 20; ++id) {
    mixer.AddChannel(id, ENGINE_PAYLOAD_PCM);
    PutLevel(mixer, id, 1, static_cast<int16_t>(id * 10));
    expected += id * 10;
  }
  EXPECT_EQ(expected, MixBlock(mixer)[0]);
}

class RecordingHandler : public OrvaLib::CConfMixDataHandler {
public:
  void OnConfMixData(int channelId, const uint8_t* data, int lengthBytes) override {
    received[channelId].assign(data, data + lengthBytes);
  }
  std::map<int, std::vector<uint8_t>> received;
};

// A u-law level that survives coding unchanged, so sums can be compared exactly.
int16_t UlawLevel(int16_t level) { return CCodecG711::DecodeSample(Law::kMu, CCodecG711::EncodeSample(Law::kMu, level)); }

class Conference : public ::testing::Test {
protected:
  void SetUp() override {
    mixer.AddChannel(0, ENGINE_PAYLOAD_PCM); // local microphone
    mixer.SetConferenceMode(1, &handler);
  }
  // One block: every member sends its level; returns what the local user hears.
  std::vector<int16_t> Round(const std::map<int, int16_t>& levels) {
    handler.received.clear();
    for (const auto& [id, level] : levels) PutLevel(mixer, id, ++sequence, level, id == 0 ? ENGINE_PAYLOAD_PCM : ENGINE_PAYLOAD_PCMU);
    return MixBlock(mixer);
  }
  // The level a member got, decoded from its u-law mix; -1 when it got nothing.
  int Heard(int id) {
    auto it = handler.received.find(id);
    if (it == handler.received.end() || it->second.size() != kSamples) return -1;
    return CCodecG711::DecodeSample(Law::kMu, it->second[0]);
  }

  CAudioMix3 mixer;
  RecordingHandler handler;
  int sequence = 0;
};

TEST_F(Conference, EachMemberHearsExactlyTheOthers) {
  mixer.AddChannel(1, ENGINE_PAYLOAD_PCMU);
  mixer.AddChannel(2, ENGINE_PAYLOAD_PCMU);
  const int16_t local = 1000, one = UlawLevel(3000), two = UlawLevel(9000);
  const auto speaker = Round({{0, local}, {1, one}, {2, two}});
  EXPECT_EQ(one + two, speaker[0]);
  EXPECT_EQ(UlawLevel(local + two), Heard(1));
  EXPECT_EQ(UlawLevel(local + one), Heard(2));
  EXPECT_EQ(2u, handler.received.size()); // the local channel is never encoded
}

TEST_F(Conference, AMemberOnHoldNeitherHearsNorIsHeard) {
  mixer.AddChannel(1, ENGINE_PAYLOAD_PCMU);
  mixer.AddChannel(2, ENGINE_PAYLOAD_PCMU);
  EXPECT_EQ(1, mixer.SetChannelHold(2, 1));
  const int16_t local = 1000, one = UlawLevel(3000), two = UlawLevel(9000);
  const auto speaker = Round({{0, local}, {1, one}, {2, two}});
  EXPECT_EQ(one, speaker[0]);
  EXPECT_EQ(UlawLevel(local), Heard(1));
  EXPECT_EQ(-1, Heard(2));
}

TEST_F(Conference, NoLocalMemberPlaysSilenceAndTwentyMembersTakePart) {
  mixer.RemoveChannel(0);
  std::map<int, int16_t> levels;
  int total = 0;
  for (int id = 1; id <= 20; ++id) {
    mixer.AddChannel(id, ENGINE_PAYLOAD_PCMU);
    levels[id] = UlawLevel(static_cast<int16_t>(100 * id));
    total += levels[id];
  }
  const auto speaker = Round(levels);
  EXPECT_EQ(0, speaker[0]); // not the stale block
  for (int id = 1; id <= 20; ++id) EXPECT_EQ(UlawLevel(static_cast<int16_t>(total - levels[id])), Heard(id)) << id;
}

class ManualClock : public OrvaLib::IMonotonicClock {
public:
  uint64_t NowMs() const override { return nowMs; }
  uint64_t nowMs = 1000;
};

// The playback device asks for blocks on its own clock. A far end's tone (channel 1,
// heard on the speaker) and, in a conference, the local microphone's (channel 0, on the
// capture clock, heard by member 1 through its u-law mix) arrive at 50 blocks a second
// of theirs: 0.3 % either way is absorbed without a silent block, a click or a phase step,
// at the depth calls set (1 packet) and the channel's own (5).
TEST(Mixer, AToneOnAnotherClockPlaysWhole) {
  struct Row {
    const char* name;
    bool conference;
    double mixPeriodUs;
    int depthPackets;
  };
  const Row rows[] = {{"speaker 0.3 % fast", false, 20000.0 / 1.003, 5},
                      {"speaker 0.3 % slow", false, 20000.0 * 1.003, 5},
                      {"depth 1, speaker 0.3 % fast", false, 20000.0 / 1.003, 1},
                      {"conference, playback 0.3 % faster than capture", true, 20000.0 / 1.003, 1},
                      {"conference, playback 0.3 % slower than capture", true, 20000.0 * 1.003, 1},
                      {"depth 5, conference, playback 0.3 % faster than capture", true, 20000.0 / 1.003, 5}};
  for (const Row& row : rows) {
    ManualClock clock;
    CAudioMix3 mixer(clock);
    RecordingHandler handler;
    const int toneId = row.conference ? 0 : 1;
    mixer.AddChannel(toneId, ENGINE_PAYLOAD_PCM);
    if (row.conference) {
      mixer.AddChannel(1, ENGINE_PAYLOAD_PCMU);
      mixer.SetConferenceMode(1, &handler);
    }
    mixer.SetJitterBuffer(row.depthPackets, 60);
    tone_listener::Listener heard;
    int64_t next = 0;
    auto put = [&] {
      auto pcm = tone_listener::TonePacket(next);
      AudioBlock block;
      block.sequence = static_cast<uint16_t>(next++);
      block.payloadType = ENGINE_PAYLOAD_PCM;
      block.data = reinterpret_cast<uint8_t*>(pcm.data());
      block.lengthBytes = kBlockBytes;
      mixer.PutPacket(toneId, &block);
    };
    for (int i = 0; i < row.depthPackets; ++i) put();
    double putUs = 0, mixUs = 0;
    while (putUs < 60e6 || mixUs < 60e6) {
      if (putUs <= mixUs) {
        clock.nowMs = 1000 + static_cast<uint64_t>(putUs / 1000);
        put();
        putUs += 20000;
        continue;
      }
      clock.nowMs = 1000 + static_cast<uint64_t>(mixUs / 1000);
      handler.received.clear();
      auto out = MixBlock(mixer);
      if (row.conference) {
        const auto& ulaw = handler.received[1];
        ASSERT_EQ(static_cast<size_t>(kSamples), ulaw.size()) << row.name;
        for (int i = 0; i < kSamples; ++i) out[i] = CCodecG711::DecodeSample(Law::kMu, ulaw[i]);
      }
      heard.Hear(out.data(), kSamples);
      mixUs += row.mixPeriodUs;
    }
    // u-law's step at the tone's peak (512) is allowed on top of the tone's own.
    const double margin = row.conference ? 512.0 : 0.03 * tone_listener::ToneMaxStep();
    EXPECT_EQ(0, heard.quietBlocks) << row.name;
    EXPECT_LE(heard.maxJump, tone_listener::ToneMaxStep() + margin) << row.name;
    EXPECT_LE(heard.maxPhaseStep, 3.0) << row.name;
    std::cout << row.name << ": largest phase step " << heard.maxPhaseStep << " degrees, largest jump " << heard.maxJump
              << "\n";
  }
}

} // namespace
