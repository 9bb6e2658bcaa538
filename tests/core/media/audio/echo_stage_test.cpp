// The echo stage: how captured blocks are paired by time with the played sound (with a fake
// canceller), and the Speex canceller and gain control at work in the engine on
// manual-clock devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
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
  void Relearn() override { ++*relearns; }
  bool EchoPeak(double& samplesBehind) override {
    samplesBehind = *peak;
    return *peak >= 0;
  }
  std::vector<Call>* calls;
  const double* peak;  // where the echo sits in the filter; negative: not found
  int* resets;
  int* relearns;
};

struct Delivered : CAECDataHandler {
  void OnAECData(AudioBlock* block) override {
    blocks.emplace_back(block->data, block->data + block->lengthBytes);
    sequences.push_back(block->sequence);
  }
  std::vector<std::vector<uint8_t>> blocks;
  std::vector<int> sequences;
};

// Where device block k of 160 samples starts in its device's stream.
constexpr int64_t blockStart(int64_t k) { return k * 160; }

// Played blocks hold 1, 2, ... and captured blocks 100, 200, ... in every sample, each
// placed in time by the test (in milliseconds after baseUs).
class PairingQueue {
 public:
  explicit PairingQueue(int64_t baseUs = 0) : baseUs_(baseUs) {
    auto fake = std::make_unique<FakeCanceller>();
    fake->calls = &calls;
    fake->resets = &resets;
    fake->relearns = &relearns;
    fake->peak = &peak;
    aec = std::make_unique<CAudioAEC>(std::move(fake));
    aec->SetDataHandler(&delivered);
  }
  void played(double timeMs, int samples = 160, int64_t deviceSample = kDeviceSampleNotCounted) {
    put(false, timeMs, samples, deviceSample);
  }
  void captured(double timeMs, int samples = 160, int64_t deviceSample = kDeviceSampleNotCounted) {
    put(true, timeMs, samples, deviceSample);
  }
  // The far-end value the canceller got for sample i of delivered block b.
  int farOf(size_t b, int i) const {
    const uint8_t* out = delivered.blocks.at(b).data();
    // Modulo 16 bits, as the fake canceller adds: captured values pass 32767 after a while.
    return static_cast<int16_t>(sampleAt(out, i) - 100 * (static_cast<int>(b) + 1));
  }
  std::vector<FakeCanceller::Call> calls;
  int resets = 0;
  int relearns = 0;
  double peak = -1;
  Delivered delivered;
  std::unique_ptr<CAudioAEC> aec;

 private:
  void put(bool isCaptured, double timeMs, int samples, int64_t deviceSample) {
    const int value = isCaptured ? 100 * ++capturedCount_ : ++playedCount_;
    std::vector<uint8_t> bytes = halvero::test::constantBlock(static_cast<int16_t>(value), samples);
    AudioBlock block;
    block.sequence = isCaptured ? capturedCount_ : playedCount_;
    block.timeUs = baseUs_ + std::llround(timeMs * 1000);
    block.timeMs = static_cast<uint32_t>(block.timeUs / 1000);
    block.deviceSample = deviceSample;
    block.data = bytes.data();
    block.lengthBytes = static_cast<int32_t>(bytes.size());
    isCaptured ? aec->PutCaptured(&block) : aec->PutPlayed(&block);
  }
  const int64_t baseUs_;
  int capturedCount_ = 0, playedCount_ = 0;
};

// 49.7 days of uptime, where 32-bit milliseconds wrap: the test's times (1000 ms on)
// cross that point.
constexpr int64_t kWrapUs = ((int64_t{1} << 32) - 1100) * 1000;

// Played blocks 1, 2, 3 heard at 1000, 1020, 1040 ms. A captured block is cancelled at
// once against the sound heard from its time plus the lead on: for one captured at
// 1000 ms that is the end of block 1 and the start of block 2.
TEST(EchoPairing, ACapturedBlockGetsTheSoundHeardAtItsTimeAtOnce) {
  for (int samples : {80, 160, 400}) {
    SCOPED_TRACE(std::to_string(samples) + " samples");
    PairingQueue q;
    for (uint32_t t = 1000; t <= 1100; t += 20) q.played(t);
    q.captured(1000, samples);
    ASSERT_EQ(1u, q.delivered.blocks.size()) << "delivered before PutCaptured returns";
    ASSERT_EQ(static_cast<size_t>(samples) * 2, q.delivered.blocks[0].size());
    const int lead = kEchoLeadMs * 8;
    for (int i = 0; i < samples; ++i) ASSERT_EQ(1 + (lead + i) / 160, q.farOf(0, i)) << "sample " << i;
    EXPECT_EQ(static_cast<size_t>((samples + 159) / 160), q.calls.size()) << "whole frames, the last padded";
  }
}

// Sound the history lacks (not yet played, or long gone) is silence.
TEST(EchoPairing, SoundNotInTheHistoryIsSilence) {
  PairingQueue q;
  q.played(1000);
  q.captured(1000);  // reads from 1000 ms plus the lead: the end was never played
  const int played = 160 - kEchoLeadMs * 8;
  EXPECT_EQ(1, q.farOf(0, 0));
  EXPECT_EQ(1, q.farOf(0, played - 1));
  EXPECT_EQ(0, q.farOf(0, played));
  PairingQueue old;
  old.played(1000);
  for (uint32_t t = 1020; t < 1020 + 20 * kEchoHistoryBlocks; t += 20) old.played(t);
  old.captured(990);  // its sound was pushed out of the history
  EXPECT_EQ(0, old.farOf(0, 0));
}

// Reports that jitter by a few milliseconds leave both streams continuous, so the echo
// stays where the canceller learnt it; a jump of a block (a device that lost a block)
// moves the captured stream at once. Each row: the captured blocks' reported times and
// the far value expected at the first sample of each.
TEST(EchoPairing, JitterKeepsTheStreamsAndAJumpMovesThem) {
  struct Row {
    const char* name;
    std::vector<uint32_t> capturedMs;
    std::vector<int> firstFar;
  };
  // Played block k (value k) is heard from 980 + 20k ms; the lead (under half a block)
  // puts sample 0 of a block captured at t a little after t.
  const std::vector<Row> rows = {
      {"steady", {1000, 1020, 1040, 1060}, {1, 2, 3, 4}},
      {"jitter", {1000, 1023, 1037, 1062}, {1, 2, 3, 4}},
      {"jump", {1000, 1020, 1060, 1080}, {1, 2, 4, 5}},
  };
  for (const int64_t baseUs : {int64_t{0}, kWrapUs}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (baseUs != 0 ? ", across 49.7 days" : ""));
      PairingQueue q(baseUs);
      for (uint32_t t = 1000; t <= 1400; t += 20) q.played(t);
      std::vector<int> firstFar;
      for (size_t b = 0; b < row.capturedMs.size(); ++b) {
        q.captured(row.capturedMs[b]);
        firstFar.push_back(q.farOf(b, 0));
      }
      EXPECT_EQ(row.firstFar, firstFar);
    }
  }
}

// A block lost after the times had wandered moves the stream by that block alone; drift
// that both streams' times share (one device clock a little off the steady clock) moves
// nothing. Played block k (value k) is heard from 980 + 20k ms unless a row says otherwise.
TEST(EchoPairing, AJumpMovesByItselfAndSharedDriftIsKept) {
  {
    SCOPED_TRACE("wander, then a block lost");
    PairingQueue q;
    for (uint32_t t = 1000; t <= 1400; t += 20) q.played(t);
    // Captured at 1000, 1020, 1040, 1060, then 1100 (1080 lost); the times wander down
    // 2 ms a block, and the block after the loss is reported with that wander (1094).
    for (uint32_t t : {1000u, 1018u, 1036u, 1054u, 1094u}) q.captured(t);
    // From 1100 + the lead on: block 6 up to 1120, block 7 after. Onto the report (1094)
    // the block would read block 5 first.
    EXPECT_EQ(6, q.farOf(4, 0));
    EXPECT_EQ(6, q.farOf(4, (1120 - 1100 - kEchoLeadMs) * 8 - 1));
    EXPECT_EQ(7, q.farOf(4, (1120 - 1100 - kEchoLeadMs) * 8));
  }
  {
    SCOPED_TRACE("both streams' reports run 10 % slow");
    PairingQueue q;
    std::vector<int> firstFar, expected;
    for (uint32_t k = 1; k <= 3; ++k) q.played(978 + 22 * k);
    for (uint32_t b = 0; b < 24; ++b) {
      q.played(978 + 22 * (b + 4));
      q.captured(1000 + 22 * b);
      firstFar.push_back(q.farOf(b, 0));
      expected.push_back(static_cast<int>(b) + 1);
    }
    EXPECT_EQ(expected, firstFar);
  }
}

// A device that counts its samples says what its stream did, and its times do not: a gap
// in the count moves the stream by exactly those samples however the times stepped with
// it, silence put in for a late device passes uncancelled and takes no place in the
// stream, and a count that starts again is placed by its time.
TEST(EchoPairing, CountedSamplesMoveTheStreamByTheirCountAlone) {
  {
    SCOPED_TRACE("captured side");
    PairingQueue q;
    for (uint32_t t = 1000; t <= 1400; t += 20) q.played(t);  // block k heard from 980 + 20k ms
    // Device blocks 0-2 captured at 1000, 1020, 1040; block 3 dropped; block 4, captured
    // at 1080, reported at 1066 (its line stepped 14 ms earlier at the same moment).
    q.captured(1000, 160, blockStart(0));
    q.captured(1020, 160, blockStart(1));
    q.captured(1040, 160, blockStart(2));
    q.captured(1066, 160, blockStart(4));
    EXPECT_EQ(5, q.farOf(3, 0)) << "read from 1080 ms and the lead";
    const size_t calls = q.calls.size();
    q.captured(1100, 160, kDeviceSamplePutIn);
    ASSERT_EQ(5u, q.delivered.blocks.size());
    EXPECT_EQ(500, sampleAt(q.delivered.blocks[4].data(), 0)) << "passed as it came";
    EXPECT_EQ(calls, q.calls.size()) << "not cancelled";
    q.captured(1110, 160, blockStart(5));
    EXPECT_EQ(6, q.farOf(5, 0)) << "device block 5 follows block 4: 1100 ms";
    q.captured(1200, 160, 0);
    EXPECT_EQ(11, q.farOf(6, 0)) << "a count started again: its report, 1200 ms";
  }
  {
    SCOPED_TRACE("a part of a block lost");
    PairingQueue q;
    for (uint32_t t = 1000; t <= 1400; t += 20) q.played(t);
    // The device lost 37 samples (4.625 ms) after its second block; the times do not
    // show it. Block 2 starts at 1040 + 4.625 ms: with the lead it reads block 3 up to
    // sample 160 - (5 + 4.625) * 8 = 83, block 4 after.
    q.captured(1000, 160, blockStart(0));
    q.captured(1020, 160, blockStart(1));
    q.captured(1040, 160, blockStart(2) + 37);
    EXPECT_EQ(3, q.farOf(2, 82));
    EXPECT_EQ(4, q.farOf(2, 83));
  }
  {
    SCOPED_TRACE("played side");
    PairingQueue q;
    // Blocks 1-3 written as the device's writes 0-2, heard from 1000 ms; the device wrote
    // silence once, so block 4 is write 4 and heard from 1080, though reported at 1060.
    q.played(1000, 160, blockStart(0));
    q.played(1020, 160, blockStart(1));
    q.played(1040, 160, blockStart(2));
    for (int64_t b = 4; b <= 8; ++b) q.played(1060 + 20 * static_cast<double>(b - 4), 160, blockStart(b));
    q.captured(1080);
    EXPECT_EQ(4, q.farOf(0, 0)) << "block 4 heard from 1080 ms";
  }
}

// Two clocks: the captured reports run 0.5 % slower than the played ones. Nothing moves
// until the reports are kEchoDriftMs apart on average; then the pairing goes where the
// reports say, once. A report line that errs by more than that for half a second and
// comes back (a capture line after a burst) moves nothing.
TEST(EchoPairing, DriftApartIsFollowedOnAverage) {
  const auto heardFrom = [](double ms) { return static_cast<int>((ms + kEchoLeadMs - 980) / 20); };
  {
    SCOPED_TRACE("two clocks");
    PairingQueue q;
    for (uint32_t k = 1; k <= 3; ++k) q.played(980 + 20 * k);
    int firstMove = -1;
    for (int b = 0; b < 800; ++b) {
      q.played(980 + 20 * (static_cast<uint32_t>(b) + 4));
      const double reported = 1000 + 20.1 * b;
      q.captured(reported);
      const int far = q.farOf(static_cast<size_t>(b), 0);
      if (firstMove < 0 && far != b + 1) {
        firstMove = b;
        EXPECT_GE(reported - (1000 + 20 * b), kEchoDriftMs) << "moved before the reports were apart";
      }
      if (firstMove >= 0 && b < firstMove + 100) {
        EXPECT_NEAR(heardFrom(reported), far, 1) << "block " << b;
      }
    }
    EXPECT_GT(firstMove, 0) << "the drift apart was followed";
  }
  {
    SCOPED_TRACE("a line that errs for half a second");
    PairingQueue q;
    for (uint32_t k = 1; k <= 3; ++k) q.played(980 + 20 * k);
    for (uint32_t b = 0; b < 200; ++b) {
      q.played(980 + 20 * (b + 4));
      q.captured(1000 + 20 * b - (b >= 50 && b < 75 ? 35 : 0), 160, blockStart(b));
      ASSERT_EQ(static_cast<int>(b) + 1, q.farOf(b, 0)) << "block " << b;
    }
  }
}

// A stream's first times err the most, and by less than kEchoDriftMs they were kept for the
// whole call: the echo sat that far off under the filter (or past what was yet played)
// and the canceller did not converge. Once the times have settled the pairing is where
// they say. Played block k (value k) is heard from 980 + 20k ms and captured block b
// taken at 1000 + 20b ms, which reads block b + 1 from its first sample on and block b + 2
// from its sample (20 - kEchoLeadMs) * 8 = 120 on, within 2.5 ms; each row says
// how far (ms) a block's report errs from that, and the played device counts its writes
// except where a row says it does not (the pacer's blocks, placed when they were asked
// for, while the device stalled), and from which captured block on the pairing is right.
// A settling that moves the pairing has the canceller learn the echo afresh, once: left
// to unlearn the place it had learnt, speex held the echo only 15-20 dB down for seconds.
TEST(EchoPairing, TheFirstTimesErrOnlyUntilTheyHaveSettled) {
  struct Row {
    const char* name;
    std::function<double(int)> playedErrMs;  // played block k, from 1
    std::function<bool(int)> playedCounted;
    std::function<double(int)> capturedErrMs;  // captured block b, from 0
    int settledFrom = kEchoSettleBlocks + 10;
    int relearns = 1;
  };
  const auto always = [](int) { return true; };
  const auto none = [](int) { return 0.0; };
  // A mean line following its reports by a sixteenth, from a first report errMs off.
  const auto settling = [](double errMs, int from) {
    return [errMs, from](int k) { return k < from ? 0.0 : errMs * std::pow(15.0 / 16, k - from); };
  };
  const std::vector<Row> rows = {
      {"the first played time 38 ms early", [](int k) { return k == 1 ? -38.0 : 0.0; },
       always, none},
      {"a played line settling from 12 ms early", settling(-12, 1), always, none},
      // Played blocks 101-110 come from the pacer; captured block 107 reads block 108.
      {"a stall mid-call, the pacer's blocks, then the device's line settling from 12 ms early",
       [settle = settling(-12, 111)](int k) { return k > 100 && k <= 110 ? -35.0 : settle(k); },
       [](int k) { return k <= 100 || k > 110; }, none, 107 + kEchoSettleBlocks + 10},
      {"the first captured time 15 ms late", none, always, [](int b) { return b == 0 ? 15.0 : 0.0; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PairingQueue q;
    const auto play = [&](int k) {
      q.played(980 + 20 * k + row.playedErrMs(k), 160, row.playedCounted(k) ? blockStart(k - 1) : kDeviceSampleNotCounted);
    };
    for (int k = 1; k <= 3; ++k) play(k);
    std::vector<int> wrong;
    for (int b = 0; b < 400; ++b) {
      play(b + 4);
      q.captured(1000 + 20 * b + row.capturedErrMs(b), 160, blockStart(b));
      const auto block = static_cast<size_t>(b);
      if (b >= row.settledFrom &&
          (q.farOf(block, 0) != b + 1 || q.farOf(block, 100) != b + 1 || q.farOf(block, 140) != b + 2))
        wrong.push_back(b);
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " blocks paired off after settling, the first " << wrong.front()
                               << " with blocks " << q.farOf(static_cast<size_t>(wrong.front()), 0) << ", "
                               << q.farOf(static_cast<size_t>(wrong.front()), 100) << ", "
                               << q.farOf(static_cast<size_t>(wrong.front()), 140);
    EXPECT_EQ(row.relearns, q.relearns);
  }
}

// A canceller that has found the echo by the time the first times have settled keeps it
// where it learnt it: the streams move onto their times, the far sound goes on being
// read from where it was, and nothing is learnt again. One that has not, or has it
// earlier than the lead puts an echo (partly ahead of its reference), gets the move.
TEST(EchoPairing, AnEchoTheCancellerHoldsStaysWhereItWasLearnt) {
  struct Row {
    const char* name;
    double peak;
    bool moves;
  };
  const std::vector<Row> rows = {
      {"no echo found", -1, true},
      {"an echo found earlier than the lead", kEchoLeadMs * 8 / 2, true},
      {"an echo found", 180, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PairingQueue q;
    q.peak = row.peak;
    // The first played time is 38 ms early: until the settling, captured block b reads
    // about two blocks on from b + 1.
    const auto play = [&](int k) { q.played(980 + 20 * k - (k == 1 ? 38 : 0), 160, blockStart(k - 1)); };
    for (int k = 1; k <= 3; ++k) play(k);
    std::vector<int> read;
    for (int b = 0; b < 200; ++b) {
      play(b + 4);
      q.captured(1000 + 20 * b, 160, blockStart(b));
      read.push_back(q.farOf(static_cast<size_t>(b), 100) - b);
    }
    EXPECT_NE(1, read[kEchoSettleBlocks / 2]);
    EXPECT_EQ(row.moves ? 1 : read[kEchoSettleBlocks / 2], read.back());
    EXPECT_EQ(row.moves ? 1 : 0, q.relearns);
  }
}

// The played device stalls mid-call: the pacer takes blocks 101-108, which are never
// heard, and the device goes on with block 109, its count going on through the pacer's
// blocks as the device's line keeps it. Either the device ran dry and played silence for
// the stall (the count is right), or the whole machine paused and the sound went on from
// block 100 to 109 (the count is 160 ms late). After a pause the reports are the last to
// settle: the device's first report is 150 ms early and the capture line, behind its
// burst, errs up to 156 ms late for nine blocks. The pacer's blocks are never a reference,
// and once the stall's reports have settled the pairing is where they say, moved once.
// Captured block b, taken at 1000 + 20b ms, reads block b + 1 + shift from its first
// sample on, shift being the blocks the count is late. The captured reports may stand a
// little off the captured count from some time on (here 3 ms late from block 60 to 90,
// well under the drift that is followed): the stall of the other device is no reason to
// move the captured stream onto them.
TEST(EchoPairing, AStallOfThePlayedDeviceSettlesOntoItsReports) {
  struct Row {
    const char* name;
    int lateBlocks;          // how far the count after the stall is behind the sound
    double capturedStandMs;  // how far the captured reports come to stand off its count
  };
  for (const Row& row : {Row{"the device ran dry for the stall", 0, 0}, Row{"the whole machine paused", 8, 0},
                         Row{"the device ran dry, the captured reports standing 3 ms late", 0, 3},
                         Row{"the machine paused, the captured reports standing 3 ms early", 8, -3}}) {
    SCOPED_TRACE(row.name);
    PairingQueue q;
    const auto play = [&](int k) {
      if (k > 100 && k <= 108) return q.played(900 + 20 * k, 160, kDeviceSamplePutIn);
      const double heardMs = 980 + 20 * k - (k > 108 ? 20 * row.lateBlocks : 0);
      q.played(heardMs - (k == 109 ? 150 : 0), 160, blockStart(k - 1));
    };
    std::vector<int> wrong;
    std::vector<int> pacerSound;
    constexpr int kStallSeen = 97;  // the first captured block after the stall
    const int settledFrom = kStallSeen + kEchoSettleBlocks + 10;
    // Each block is played 60 ms before it is heard; where the machine paused, the device
    // asks on from block 109 at once (the pacer's blocks made up at once).
    int next = 1;
    for (int b = 0; b < 400; ++b) {
      while (next <= b + 4 + (b >= kStallSeen ? row.lateBlocks : 0)) play(next++);
      const double burstMs = b >= kStallSeen && b < kStallSeen + 9 ? 156.0 * (kStallSeen + 9 - b) / 9 : 0;
      const double standMs = row.capturedStandMs * std::clamp((b - 60) / 30.0, 0.0, 1.0);
      q.captured(1000 + 20 * b + burstMs + standMs, 160, blockStart(b));
      const auto block = static_cast<size_t>(b);
      for (int i : {0, 100, 140}) {
        const int far = q.farOf(block, i);
        if (far > 100 && far <= 108) pacerSound.push_back(b);
      }
      const int shift = b >= kStallSeen ? row.lateBlocks : 0;
      if ((b < kStallSeen || b >= settledFrom) &&
          (q.farOf(block, 0) != b + 1 + shift || q.farOf(block, 100) != b + 1 + shift ||
           q.farOf(block, 140) != b + 2 + shift))
        wrong.push_back(b);
    }
    EXPECT_TRUE(pacerSound.empty()) << "the pacer's sound, never heard, was a reference from block " << pacerSound.front();
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " blocks paired off, the first " << wrong.front() << " with blocks "
                               << q.farOf(static_cast<size_t>(wrong.front()), 0) << ", "
                               << q.farOf(static_cast<size_t>(wrong.front()), 100) << ", "
                               << q.farOf(static_cast<size_t>(wrong.front()), 140);
  }
}

TEST(EchoPairing, TooLongABlockIsDroppedAndResetForgetsEverything) {
  PairingQueue q;
  q.played(1000);
  q.captured(1000, kMaxEchoBlockBytes / 2 + 1);
  EXPECT_TRUE(q.delivered.blocks.empty()) << "neither sent unclean nor replaced by old sound";
  q.aec->Reset();
  EXPECT_EQ(1, q.resets);
  q.captured(1000);  // value 200 (the dropped block was 100)
  ASSERT_EQ(1u, q.delivered.blocks.size());
  EXPECT_EQ(200, sampleAt(q.delivered.blocks[0].data(), 0)) << "the history went with the reset";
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

// A room: the speaker plays what the engine filled 40 ms later, and the played sound
// comes back 25 ms and 35 ms after that, weaker.
inline constexpr int kSpeakerLatencyMs = 40;
// How far the learnt echo of a steady tone stays down in every block; a filter that
// starts afresh lets it through at 5-10 dB for a few blocks.
inline constexpr double kToneEchoFloorDb = 30.0;
inline constexpr size_t kSpeechTailBlocks = 3;
class EchoRoom {
 public:
  EchoRoom() : played_(kSpeakerLatencyMs * 8, 0) {}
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
                [](CMMAudioManager::Parts& parts) { parts.echo = std::make_unique<CAudioAEC>(); }) {
    engine_.playClock.setTime([this] { return static_cast<int64_t>(engine_.mixerClock.NowMs()) * 1000; },
                              kSpeakerLatencyMs * 1000);
  }
  void step(bool farTalks) {
    if (farTalks) {
      std::vector<uint8_t> bytes(320);
      for (int i = 0; i < 160; ++i, ++toneSample_) {
        const int16_t v = farTone_ ? static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000.0 * toneSample_ / 8000.0))
                                   : far_.next();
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
  bool farTone_ = false;  // a steady 1 kHz tone in place of the noise
  size_t toneSample_ = 0;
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

// A steady tone is what an adaptive filter learns too well; with the near end talking
// over it now and then for a minute, the canceller must never find its filter diverged
// and reset it. A reset shows in what we send: the echo comes back out for a few blocks
// until the filter has learnt it again. So every block of tone alone after the first
// stretch keeps the echo well down (speex also says "slapped" on standard error).
TEST_F(EchoInEngine, AMinuteOfToneAndDoubleTalkNeverResetsTheFilter) {
  ASSERT_TRUE(engine_.open());
  engine_.manager->SetJitterBuffer(1, 10);
  engine_.manager->AddChannel(1, ENGINE_PAYLOAD_PCM);
  const int on = 1;
  engine_.manager->SetOption(AUDIO_OPTION_AEC, &on);
  farTone_ = true;
  constexpr int kStretchBlocks = 250;  // five seconds
  testing::internal::CaptureStderr();
  for (int i = 0; i < 60 * 50; ++i) {
    room_.talking = (i / kStretchBlocks) % 2 == 1;  // five seconds of tone alone, five of double talk
    step(true);
  }
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.find("slapped"), std::string::npos) << said;

  const std::vector<int16_t> sent = samplesOf(engine_.sent);
  ASSERT_GE(sent.size(), room_.echoIn.size() - 160);
  double worstDb = 1e9;
  size_t worstBlock = 0;
  for (size_t block = 2 * kStretchBlocks; block + 1 < sent.size() / 160; ++block) {
    // Blocks where the near end talks, and the first of each stretch after (the output
    // runs a frame behind), carry speech.
    if ((block / kStretchBlocks) % 2 == 1 || block % kStretchBlocks < kSpeechTailBlocks) continue;
    const size_t from = block * 160, to = from + 160;
    const double db = 10 * std::log10(energy(room_.echoIn, from, to) / (energy(sent, from, to) + 1));
    if (db < worstDb) {
      worstDb = db;
      worstBlock = block;
    }
  }
  EXPECT_GE(worstDb, kToneEchoFloorDb) << "the echo came back in block " << worstBlock;
  std::printf("weakest block of tone alone: %.1f dB below the echo (block %zu)\n", worstDb, worstBlock);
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
