// The echo stage: how the pairing queue pairs captured and played blocks (with a fake
// canceller), and the Speex canceller and gain control at work in the engine on
// manual-clock devices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/media/audio/audio_aec.h"
#include "core/media/audio/speex_gain_control.h"
#include "tests/core/media/audio/manager_fixture.h"

namespace OrvaLib {
namespace {

using halvero::test::ManualEngine;
using halvero::test::sampleAt;

// out = near + far, so each delivered sample tells which two blocks were paired.
struct FakeCanceller : IAudioEchoCancel {
  struct Call {
    int16_t near, far;
  };
  int Process(const int16_t* near, const int16_t* far, int16_t* out, int samples) override {
    if (samples != kEchoFrameSamples) return 0;
    calls->push_back({near[0], far[0]});
    for (int i = 0; i < samples; ++i) out[i] = static_cast<int16_t>(near[i] + far[i]);
    return 1;
  }
  void Reset() override { ++*resets; }
  std::vector<Call>* calls;
  int* resets;
};

struct Delivered : CAECDataHandler {
  void OnAECData(AudioBlock* block) override {
    blocks.emplace_back(block->data, block->data + block->lengthBytes);
    sequences.push_back(block->sequence);
  }
  std::vector<std::vector<uint8_t>> blocks;
  std::vector<int> sequences;
};

class PairingQueue {
 public:
  PairingQueue() {
    auto fake = std::make_unique<FakeCanceller>();
    fake->calls = &calls;
    fake->resets = &resets;
    aec = std::make_unique<CAudioAEC>(std::move(fake));
    aec->SetDataHandler(&delivered);
  }
  // Captured blocks hold 100, 200, ...; played blocks 1, 2, ... (each in every sample).
  // Each side numbers its blocks from 0, as the devices do.
  void put(char kind, int samples = 160) {
    const bool captured = kind == 'C';
    const int value = captured ? 100 * ++capturedCount : ++playedCount;
    std::vector<uint8_t> bytes = halvero::test::constantBlock(static_cast<int16_t>(value), samples);
    AudioBlock block;
    block.sequence = captured ? capturedSequence++ : playedSequence++;
    block.data = bytes.data();
    block.lengthBytes = static_cast<int32_t>(bytes.size());
    captured ? aec->PutCaptured(&block) : aec->PutPlayed(&block);
  }
  std::vector<FakeCanceller::Call> calls;
  int resets = 0;
  Delivered delivered;
  std::unique_ptr<CAudioAEC> aec;
  int capturedCount = 0, playedCount = 0;
  int capturedSequence = 0, playedSequence = 0;
};

// Each delivered block must be the captured block plus its paired played block, in every
// sample and at the captured block's length.
TEST(EchoPairing, OrdersAndBlockSizes) {
  struct Row {
    std::string order;
    std::vector<int> expected;  // first sample of each delivered block
    int trainings;              // played blocks run alone
  };
  const std::vector<Row> rows = {
      {"CCCCCCCC", {100, 200, 300, 400, 500}, 0},  // nothing played: against silence
      {"PCPCPCPC", {102, 203}, 1},                 // C paired with the P after it
      {"CPCPCPCP", {101, 202, 303}, 0},            // C paired with the P before it
  };
  for (int samples : {80, 160, 400}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.order + " " + std::to_string(samples) + " samples");
      PairingQueue q;
      for (char kind : row.order) q.put(kind, samples);
      std::vector<int> first;
      for (const auto& block : q.delivered.blocks) {
        ASSERT_EQ(static_cast<size_t>(samples) * 2, block.size());
        for (int i = 0; i < samples; ++i) ASSERT_EQ(sampleAt(block.data(), 0), sampleAt(block.data(), i));
        first.push_back(sampleAt(block.data(), 0));
      }
      EXPECT_EQ(row.expected, first);
      const int framesPerBlock = (samples + kEchoFrameSamples - 1) / kEchoFrameSamples;
      EXPECT_EQ((row.expected.size() + row.trainings) * framesPerBlock, q.calls.size());
    }
  }
}

TEST(EchoPairing, ShortPlayedBlockIsPaddedWithSilence) {
  PairingQueue q;
  q.put('C', 160);
  q.put('P', 80);
  q.put('C', 160);
  q.put('P', 80);
  ASSERT_EQ(1u, q.delivered.blocks.size());
  const uint8_t* out = q.delivered.blocks[0].data();
  EXPECT_EQ(101, sampleAt(out, 0));
  EXPECT_EQ(101, sampleAt(out, 79));
  EXPECT_EQ(100, sampleAt(out, 80));
  EXPECT_EQ(100, sampleAt(out, 159));
}

TEST(EchoPairing, BlockThatCannotBeQueuedIsDroppedNotReplacedByOldSound) {
  PairingQueue q;
  q.put('C', 160);  // 100
  q.put('C', kMaxEchoBlockBytes / 2 + 1);  // 200: too long, dropped
  q.put('C', 160);  // 300
  q.put('C', 160);  // 400
  EXPECT_TRUE(q.delivered.blocks.empty());
  q.put('C', 160);  // 500: the fourth queued block
  ASSERT_EQ(1u, q.delivered.blocks.size());
  EXPECT_EQ(100, sampleAt(q.delivered.blocks[0].data(), 0));
  for (int i = 0; i < 3; ++i) q.put('C', 160);
  EXPECT_EQ((std::vector<int>{0, 2, 3, 4}), q.delivered.sequences);
}

TEST(EchoPairing, ResetDropsWaitingBlocksAndWhatTheCancellerLearnt) {
  PairingQueue q;
  for (int i = 0; i < 3; ++i) q.put('C', 160);
  q.aec->Reset();
  EXPECT_EQ(1, q.resets);
  for (int i = 0; i < 4; ++i) q.put('C', 160);
  EXPECT_EQ((std::vector<int>{3}), q.delivered.sequences);
}

// A device thread that stalls and then hands over its blocks at once must not move the
// pairing: after the first pair, captured block n goes with played block n + distance,
// or with silence when that block has not come; only a gap in a counter or an arrival
// order that stays off for a second starts the pairing afresh.
//   order: C captured, P played, R the playback device reopened (its counter restarts)
//   paired: the played block (1 = the first) each delivered block was paired with, 0 = silence
TEST(EchoPairing, StallsKeepThePairsAndGapsOrDriftStartAfresh) {
  auto repeat = [](const std::string& piece, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += piece;
    return all;
  };
  auto run = [](int from, int count, int step = 1) {
    std::vector<int> v;
    for (int i = 0; i < count; ++i) v.push_back(from + i * step);
    return v;
  };
  auto join = [](std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Row {
    std::string name, order;
    std::vector<int> paired;
    size_t trainings = 0;  // played blocks run alone
  };
  const std::vector<Row> rows = {
      {"capture thread stalls", "CPCP" + repeat("P", 6) + repeat("C", 6) + repeat("CP", 6), run(1, 13)},
      {"playback thread stalls", "CPCP" + repeat("C", 6) + repeat("P", 6) + repeat("CP", 6),
       join(join(run(1, 2), std::vector<int>(5, 0)), run(8, 6))},
      {"bursts both ways", "CPCP" + repeat("CCCPPP", 4) + repeat("PPPCCC", 4) + repeat("CP", 4), run(1, 29)},
      // The old played block 5 still pairs by arrival, the new counter's first block
      // (6) trains alone, then the new distance holds.
      {"playback reopened", "CPCP" + repeat("CP", 3) + "R" + repeat("PC", 6), join(run(1, 5), run(7, 4)), 1},
      // From captured block 3 on, captured blocks come four blocks early for good:
      // silence while the drift lasts a second, then paired by arrival again.
      {"lasting drift", "CPCPCCCC" + repeat("CP", 60), join(join(run(1, 2), std::vector<int>(49, 0)), run(50, 13))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PairingQueue q;
    for (char kind : row.order) {
      if (kind == 'R') {
        q.playedSequence = 0;
      } else {
        q.put(kind);
      }
    }
    std::vector<int> paired;
    for (size_t i = 0; i < q.delivered.blocks.size(); ++i) {
      const int capturedValue = 100 * (q.delivered.sequences[i] + 1);
      paired.push_back(sampleAt(q.delivered.blocks[i].data(), 0) - capturedValue);
    }
    EXPECT_EQ(row.paired, paired);
    // A played block kept for a late partner, or dropped, never trains alone: that would
    // shift the canceller's picture of the far end against the near end.
    EXPECT_EQ(row.trainings, q.calls.size() - paired.size());
  }
}

// --- The Speex canceller in the engine -------------------------------------------------

double energy(const std::vector<int16_t>& samples, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to && i < samples.size(); ++i) sum += double(samples[i]) * samples[i];
  return sum;
}

std::vector<int16_t> samplesOf(halvero::test::KeptBlocks& kept) {
  std::lock_guard lock(kept.mutex_);
  std::vector<int16_t> all;
  for (const auto& block : kept.blocks) {
    for (size_t i = 0; i + 1 < block.bytes.size(); i += 2) all.push_back(sampleAt(block.bytes.data(), int(i / 2)));
  }
  return all;
}

// Far-end sound: noise with a speech-like spectrum tilt.
struct FarNoise {
  uint32_t seed = 12345;
  double last = 0;
  int16_t next() {
    seed = seed * 1664525u + 1013904223u;
    const double white = (int32_t(seed >> 8) % 8000) - 4000;
    last = 0.6 * last + white;
    return static_cast<int16_t>(last * 0.8);
  }
};

// Near speech: three partials under a syllable-like envelope.
int16_t nearSpeech(size_t n) {
  const double t = double(n) / 8000.0;
  const double syllable = 0.5 + 0.5 * std::sin(2 * M_PI * 3.3 * t);
  const double voice = std::sin(2 * M_PI * 230 * t) + 0.6 * std::sin(2 * M_PI * 470 * t) +
                       0.4 * std::sin(2 * M_PI * 930 * t + 0.7);
  return static_cast<int16_t>(2500 * syllable * voice);
}

// A room: the played sound comes back 25 ms and 35 ms later, weaker.
class EchoRoom {
 public:
  void played(const uint8_t* data, int length) {
    for (int i = 0; i < length / 2; ++i) played_.push_back(sampleAt(data, i));
  }
  void capture(uint8_t* data, int length) {
    for (int i = 0; i < length / 2; ++i, ++n_) {
      const double echo = 0.5 * at(n_, 200) - 0.25 * at(n_, 280);
      const double nearPart = talking ? nearSpeech(n_) : 0;
      echoIn.push_back(static_cast<int16_t>(echo));
      nearIn.push_back(static_cast<int16_t>(nearPart));
      const auto v = static_cast<int16_t>(std::clamp(echo + nearPart, -32768.0, 32767.0));
      std::memcpy(data + 2 * i, &v, 2);
    }
  }
  bool talking = false;
  std::vector<int16_t> echoIn, nearIn;

 private:
  double at(size_t n, size_t delay) const {
    return n >= delay && n - delay < played_.size() ? played_[n - delay] : 0.0;
  }
  std::vector<int16_t> played_;
  size_t n_ = 0;
};

class EchoInEngine : public ::testing::Test {
 protected:
  EchoInEngine()
      : engine_([this](uint8_t* d, int l) { room_.capture(d, l); },
                [this](const uint8_t* d, int l) { room_.played(d, l); },
                [](CMMAudioManager::Parts& parts) { parts.echo = std::make_unique<CAudioAEC>(); }) {}
  void step(bool farTalks) {
    if (farTalks) {
      std::vector<uint8_t> bytes(320);
      for (int i = 0; i < 160; ++i) {
        const int16_t v = far_.next();
        std::memcpy(bytes.data() + 2 * i, &v, 2);
      }
      AudioBlock block;
      block.sequence = sequence_++;
      block.payloadType = ENGINE_PAYLOAD_PCM;
      block.data = bytes.data();
      block.lengthBytes = 320;
      engine_.manager->PutReceivedPacket(1, &block);
    }
    engine_.playClock.tick();
    engine_.captureClock.tick();
  }
  EchoRoom room_;
  ManualEngine engine_;
  FarNoise far_;
  int sequence_ = 0;
};

TEST_F(EchoInEngine, EchoFallsByFifteenDecibelsWithinThreeSecondsAndNearSpeechStays) {
  ASSERT_TRUE(engine_.open());
  engine_.manager->SetJitterBuffer(1, 10);
  engine_.manager->AddChannel(1, ENGINE_PAYLOAD_PCM);
  const int on = 1;
  engine_.manager->SetOption(AUDIO_OPTION_AEC, &on);
  for (int i = 0; i < 150; ++i) step(true);  // 3 s of far-end sound alone
  // Sent block i is captured block i, cleaned (it only leaves later).
  std::vector<int16_t> sent = samplesOf(engine_.sent);
  ASSERT_GE(sent.size(), 140u * 160);
  const size_t from = sent.size() - 40 * 160, to = sent.size();
  const double erleDb = 10 * std::log10(energy(room_.echoIn, from, to) / (energy(sent, from, to) + 1));
  EXPECT_GE(erleDb, 15.0);

  // Then the near end talks with the far end silent: the canceller, trained on the echo,
  // must not eat the speech. (Energies: the output runs a frame behind and the speech is
  // periodic, so sample-wise comparisons would be misleading.)
  room_.talking = true;
  const size_t talkFrom = room_.nearIn.size() + 20 * 160;
  for (int i = 0; i < 100; ++i) step(false);
  sent = samplesOf(engine_.sent);
  const size_t talkTo = sent.size() - 160;
  const double nearEnergy = energy(room_.nearIn, talkFrom, talkTo);
  ASSERT_GT(nearEnergy, 0);
  const double nearLossDb = 10 * std::log10(nearEnergy / (energy(sent, talkFrom + 160, talkTo + 160) + 1));
  EXPECT_LE(nearLossDb, 3.0);
  RecordProperty("erle_db", std::to_string(erleDb));
  RecordProperty("near_loss_db", std::to_string(nearLossDb));
  std::printf("echo return loss enhancement %.1f dB, near speech loss %.2f dB\n", erleDb, nearLossDb);
}

// --- Gain control ----------------------------------------------------------------------

struct QuietTone {
  size_t n = 0;
  void operator()(uint8_t* data, int length) {
    for (int i = 0; i < length / 2; ++i, ++n) {
      const double syllable = 0.6 + 0.4 * std::sin(2 * M_PI * 2.0 * n / 8000.0);
      auto v = static_cast<int16_t>(300 * syllable * std::sin(2 * M_PI * 440.0 * n / 8000.0));
      std::memcpy(data + 2 * i, &v, 2);
    }
  }
};

TEST(GainControlInEngine, OffPassesBitExactOnRaisesAQuietTone) {
  std::vector<uint8_t> input;
  QuietTone tone;
  ManualEngine engine(
      [&](uint8_t* d, int l) {
        tone(d, l);
        input.insert(input.end(), d, d + l);
      },
      nullptr, [](CMMAudioManager::Parts& parts) { parts.gainControl = SpeexGainControlFactory(); });
  ASSERT_TRUE(engine.open());
  engine.captureClock.tick(50);
  std::vector<int16_t> sent = samplesOf(engine.sent);
  ASSERT_EQ(input.size(), sent.size() * 2);
  EXPECT_EQ(0, std::memcmp(input.data(), sent.data(), input.size()));

  const int on = 1;
  engine.manager->SetOption(AUDIO_OPTION_AGC, &on);
  engine.captureClock.tick(250);  // 5 s
  sent = samplesOf(engine.sent);
  std::vector<int16_t> in(input.size() / 2);
  std::memcpy(in.data(), input.data(), input.size());
  const size_t from = sent.size() - 50 * 160;
  const double gainDb = 10 * std::log10(energy(sent, from, sent.size()) / energy(in, from, in.size()));
  EXPECT_GE(gainDb, 10.0);
  std::printf("gain after 5 s: %.1f dB\n", gainDb);
}

}  // namespace
}  // namespace OrvaLib
