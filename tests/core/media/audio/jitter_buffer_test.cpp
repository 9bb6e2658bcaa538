// The jitter-buffer channel: play order, refusals, depth, the pool limit, the depth
// trim and decoding. PCM packets carry their sequence number as every sample value,
// so a read shows which packet played. A steady tone shows what the playout does to
// continuous sound when the clocks differ, after a stall and when the queue runs dry.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "codec_signal.h"
#include "tone_listener.h"
#include "core/media/audio/audio_block.h"
#include "core/media/audio/audio_channel.h"
#include "core/media/audio/audio_codec.h"
#include "core/media/audio/audio_mix3.h"
#include "core/media/audio/codec_g711.h"

namespace {

using OrvaLib::CAudioChannel;

class ManualClock : public OrvaLib::IMonotonicClock {
public:
  uint64_t NowMs() const override { return nowMs; }
  uint64_t nowMs = 1000;
};

constexpr int kBlockBytes = 320;

int PutPcm(CAudioChannel& channel, int sequence, int payloadType = ENGINE_PAYLOAD_PCM) {
  std::vector<int16_t> pcm(160, static_cast<int16_t>(sequence));
  AudioBlock block;
  block.sequence = sequence;
  block.payloadType = payloadType;
  block.data = reinterpret_cast<uint8_t*>(pcm.data());
  block.lengthBytes = kBlockBytes;
  return channel.PutPacket(&block);
}

// The sequence number that played, "-" when the channel handed out nothing, "~" for a
// block that is not one packet's (a concealment fading out, a crossfaded join).
std::string Read(CAudioChannel& channel) {
  std::vector<int16_t> out(160, 12345);
  if (channel.ReadPCM(reinterpret_cast<uint8_t*>(out.data()), kBlockBytes) != kBlockBytes) return "-";
  if (std::any_of(out.begin(), out.end(), [&](int16_t v) { return v != out[0]; })) return "~";
  return std::to_string(static_cast<uint16_t>(out[0]));
}

// Runs a script of events and returns what each step did:
//   p<n>   put packet n         -> "+" queued, "x" refused
//   r      read one block       -> the sequence played, or "-"
//   d<n>   depth n packets (pool size unchanged)
//   t<ms>  advance the clock
std::string RunScript(const std::string& script) {
  ManualClock clock;
  CAudioChannel channel(ENGINE_PAYLOAD_PCM, 8000, 60, clock);
  std::istringstream in(script);
  std::string step, result;
  while (in >> step) {
    const int n = step.size() > 1 ? std::stoi(step.substr(1)) : 0;
    std::string outcome;
    switch (step[0]) {
    case 'p': outcome = PutPcm(channel, n) ? "+" : "x"; break;
    case 'r': outcome = Read(channel); break;
    case 'd': channel.SetJitterBuffer(n, 60); continue;
    case 't': clock.nowMs += n; continue;
    default: ADD_FAILURE() << "bad step " << step; continue;
    }
    result += (result.empty() ? "" : " ") + outcome;
  }
  return result;
}

std::string Repeat(const std::string& step, int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += step + std::to_string(i) + " ";
  return s;
}

TEST(JitterBuffer, PlayOrderTable) {
  struct Row {
    const char* name;
    std::string script;
    std::string expected;
  };
  const Row rows[] = {
      {"reordered", "p100 p102 p101 r r r r", "+ + + 100 101 102 102"},
      {"duplicate of a queued packet and repeat of the last", "p100 p101 p101 p100 p102 r r r r",
       "+ + x x + 100 101 102 102"},
      {"first packet numbered 0", "p0 p1 r r", "+ + 0 1"},
      {"older than the last played", "p10 p11 r r p9 p12 r", "+ + 10 11 x + 12"},
      {"late but not yet played", "p10 p12 r p11 r r", "+ + 10 + 11 12"},
      {"200 behind: a new sender plays after the queue", "p300 p301 p100 p101 r r r r", "+ + + + 300 301 100 101"},
      {"forward jump: a new sender plays after the old tail", "p100 p101 p5000 p102 p5001 r r r r r",
       "+ + + + + 100 101 102 5000 5001"},
      {"plays at once before the first read", "p1 p2 r", "+ + 1"},
      {"depth 5 before anything played", "d5 r p1 p2 p3 p4 r p5 r r r r r", "- + + + + - + 1 2 3 4 5"},
      // Running dry, the sound just played is repeated whole for up to 40 ms (a packet a
      // moment late then follows it seamlessly), then faded out over three blocks; sound
      // that comes back in that time is crossfaded in at once.
      {"a packet a moment late", "p1 p2 p3 r r r r p4 p5 r r", "+ + + 1 2 3 3 + + 4 5"},
      {"a packet 40 ms late", "p1 p2 p3 r r r r r p4 p5 r r", "+ + + 1 2 3 3 3 + + 4 5"},
      {"a short dry spell", "p1 p2 p3 r r r r r r p4 p5 r r", "+ + + 1 2 3 3 3 ~ + + ~ 5"},
      // Longer, the channel waits for its cushion again, and fades the sound in.
      {"depth 5 after running dry", "p1 p2 p3 r r r r r r r r r p4 p5 p6 p7 r p8 r r",
       "+ + + 1 2 3 3 3 ~ ~ ~ - + + + + - + ~ 5"},
      {"too little played to repeat", "p1 r r", "+ 1 -"},
      {"depth 1", "d1 r p1 r", "- + 1"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.expected, RunScript(row.script)) << row.name;
}

// A far end's numbering jumps when a PBX re-bridges the call, a media server or a new
// SSRC takes over, a stream restarts after hold, or another sender's packets arrive with
// the call's SSRC for a while. A packet far from the numbering being played waits for its
// successor (RFC 3550 appendix A.1); two in sequence start a new run, played after what
// is queued, but never behind more than the depth of the numbering it replaces.
TEST(JitterBuffer, NumberingJumpTable) {
  struct Row {
    const char* name;
    std::string script;
    std::string expected;
  };
  const Row rows[] = {
      {"jump: the stream goes on in its new numbering", "p100 p101 r r p30100 p30101 p30102 r r r p30103 r",
       "+ + 100 101 + + + 30100 30101 30102 + 30103"},
      {"a burst of another numbering, then ours again", "p100 p101 r r p30102 p30103 p30104 r r r p102 p103 p104 r r r",
       "+ + 100 101 + + + 30102 30103 30104 + + + 102 103 104"},
      {"restarted at a lower number", "p5000 p5001 r r p100 p101 r r", "+ + 5000 5001 + + 100 101"},
      {"a lone stray number is not followed", "p100 p101 p40000 p102 r r r r p103 r",
       "+ + + + 100 101 102 102 + 103"},
      {"the old numbering's straggler before the new run is confirmed", "p100 p101 p30000 p102 p30001 r r r r r",
       "+ + + + + 100 101 102 30000 30001"},
      {"a new run waits behind at most the depth", "d2 " + Repeat("p", 1, 8) + "p5000 p5001 r r r r",
       "+ + + + + + + + + + 7 8 5000 5001"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.expected, RunScript(row.script)) << row.name;
}

TEST(JitterBuffer, The61stPacketDropsTheOldestQuarter) {
  std::string expected;
  for (int i = 1; i <= 61; ++i) expected += "+ ";
  // Half a second of the 46 kept plays as it came; then the backlog plays out faster.
  for (int i = 16; i <= 40; ++i) expected += std::to_string(i) + " ";
  std::string reads;
  for (int i = 0; i < 25; ++i) reads += "r ";
  EXPECT_EQ(expected, RunScript(Repeat("p", 1, 61) + reads) + " ");
}

TEST(JitterBuffer, HoldKeepsAtMostThePoolAndPlaysFromTheOldestKept) {
  ManualClock clock;
  CAudioChannel channel(ENGINE_PAYLOAD_PCM, 8000, 60, clock);
  channel.SetHold(1);
  for (int i = 1; i <= 100; ++i) EXPECT_EQ(1, PutPcm(channel, i));
  EXPECT_EQ("-", Read(channel));
  channel.SetHold(0);
  // 61 drops 1..15, 76 drops 16..30, 91 drops 31..45: 46..100 are kept.
  EXPECT_EQ("46", Read(channel));
}

// The channel's queue, for checking the delay it keeps.
class ProbedChannel : public CAudioChannel {
public:
  using CAudioChannel::CAudioChannel;
  using OrvaLib::CAudioChunkPool::QueuedCount;
};

// A call carrying the tone: the far end sends one packet per 20 ms of its clock, the
// playback device asks for a 20 ms block every readPeriodUs of ours. Both are driven
// from here on one simulated time line.
class ToneCall {
public:
  using Packets = std::function<std::vector<int16_t>(int64_t index)>;
  explicit ToneCall(int cushionPackets, int depthPackets = 5, Packets packets = tone_listener::TonePacket)
      : packet(std::move(packets)), channel(ENGINE_PAYLOAD_PCM, 8000, 60, clock) {
    channel.SetJitterBuffer(depthPackets, 60);
    for (int i = 0; i < cushionPackets; ++i) Put();
  }
  void Put() {
    auto pcm = packet(next_);
    AudioBlock block;
    block.sequence = static_cast<uint16_t>(next_++);
    block.payloadType = ENGINE_PAYLOAD_PCM;
    block.data = reinterpret_cast<uint8_t*>(pcm.data());
    block.lengthBytes = kBlockBytes;
    channel.PutPacket(&block);
  }
  void Read() {
    std::vector<int16_t> out(blockSamples);
    const int bytes = 2 * blockSamples;
    const bool played = channel.ReadPCM(reinterpret_cast<uint8_t*>(out.data()), bytes) == bytes;
    listener.Hear(played ? out.data() : nullptr, blockSamples);
  }
  // arrivals(tick): the packets that arrive at the far end's tick (one normally);
  // afterRead(timeMs) runs after every block read.
  template <typename Arrivals, typename AfterRead>
  void Run(double seconds, double readPeriodUs, Arrivals arrivals, AfterRead afterRead) {
    const double endUs = seconds * 1e6;
    double putUs = 0, readUs = 0;
    int64_t tick = 0;
    while (putUs < endUs || readUs < endUs) {
      if (putUs <= readUs) {
        clock.nowMs = 1000 + static_cast<uint64_t>(putUs / 1000);
        for (int i = arrivals(tick); i > 0; --i) Put();
        ++tick;
        putUs += 20000;
      } else {
        clock.nowMs = 1000 + static_cast<uint64_t>(readUs / 1000);
        Read();
        afterRead(readUs / 1000);
        readUs += readPeriodUs;
      }
    }
  }

  Packets packet;
  int blockSamples = 160; // what the device asks for at a time
  ManualClock clock;
  ProbedChannel channel;
  tone_listener::Listener listener;

private:
  int64_t next_ = 0;
};

// No click: no step between samples beyond the tone's own (and the rounding of a join).
constexpr double kClickMargin = 1.03;

// The far end's clock and our speaker's differ: the difference is absorbed a pitch period
// at a time where the tone matches itself, so no block is silent or concealed, no sample
// jumps, each block keeps the tone's phase to a couple of degrees (a dropped, repeated or
// concealed block moves it by 72), and the delay stays within a few packets of its target
// (one packet below the depth, counted after a read). Depth 1 is what calls use: each
// packet plays as it comes, kept a few milliseconds from running dry.
TEST(JitterBuffer, ClockDifferenceIsAbsorbedWithoutAClick) {
  struct Row {
    const char* name;
    int depthPackets;
    double readPeriodUs;
    int blockSamples = 160;
    bool jittered = false; // 0 to 2 packets per 20 ms, one on average
  };
  const Row rows[] = {{"same clock", 5, 20000.0},
                      {"speaker 0.3 % fast", 5, 20000.0 / 1.003},
                      {"speaker 0.3 % slow", 5, 20000.0 * 1.003},
                      {"depth 1, speaker 0.3 % fast", 1, 20000.0 / 1.003},
                      {"depth 1, speaker 0.3 % slow", 1, 20000.0 * 1.003},
                      {"depth 1, 10 ms blocks, speaker 0.3 % fast", 1, 10000.0 / 1.003, 80},
                      {"depth 1, 10 ms blocks, speaker 0.3 % slow", 1, 10000.0 * 1.003, 80},
                      {"jitter, speaker 0.3 % fast", 5, 20000.0 / 1.003, 160, true},
                      {"jitter, speaker 0.3 % slow", 5, 20000.0 * 1.003, 160, true}};
  for (const Row& row : rows) {
    ToneCall call(row.depthPackets, row.depthPackets);
    call.blockSamples = row.blockSamples;
    const int target = row.depthPackets - 1;
    int least = 60, most = 0;
    const auto arrivals = [&](int64_t tick) {
      const int pattern[] = {2, 0, 1, 1, 0, 2, 1, 0, 1, 2, 1, 0, 2};
      return row.jittered ? pattern[tick % 13] : 1;
    };
    call.Run(60, row.readPeriodUs, arrivals, [&](double) {
      least = std::min(least, call.channel.QueuedCount());
      most = std::max(most, call.channel.QueuedCount());
    });
    const auto& heard = call.listener;
    EXPECT_EQ(0, heard.silentBlocks) << row.name;
    EXPECT_EQ(0, heard.quietBlocks) << row.name;
    EXPECT_LE(heard.maxJump, tone_listener::ToneMaxStep() * kClickMargin) << row.name;
    EXPECT_LE(heard.maxPhaseStep, 3.0) << row.name;
    // Jitter spreads the queue by its own range (two packets) about where drift leaves it.
    const int slack = row.jittered ? 4 : 3;
    EXPECT_GE(least, std::max(target - slack, 0)) << row.name;
    EXPECT_LE(most, target + slack) << row.name;
    std::cout << row.name << ": largest phase step " << heard.maxPhaseStep << " degrees, largest jump "
              << heard.maxJump << " (tone's own " << tone_listener::ToneMaxStep() << "), queue " << least << ".."
              << most << " packets\n";
  }
}

// A backlog that stands in the queue (a burst after a stall) only delays the call: it is
// played out faster, with crossfaded joins, and the delay is back at its target within a
// second. Jitter that the cushion absorbs is left alone: the tone plays untouched.
TEST(JitterBuffer, AStandingBacklogGoesWithinASecondWithoutAClick) {
  // 0 to 2 packets per 20 ms, one on average, in a pattern that does not repeat in step
  // with anything else.
  const auto jittered = [](int64_t tick) {
    const int arrivals[] = {2, 0, 1, 1, 0, 2, 1, 0, 1, 2, 1, 0, 2};
    return arrivals[tick % 13];
  };
  // 22, not 20: a cut of a multiple of 5 packets (44 whole periods) would not show in the phase.
  ToneCall deep(22);
  double backAtMs = -1;
  deep.Run(5, 20000, jittered, [&](double ms) {
    const int queued = deep.channel.QueuedCount();
    if (backAtMs < 0 && queued <= 5) backAtMs = ms;
    if (backAtMs >= 0) EXPECT_LE(queued, 6) << ms << " ms";
  });
  EXPECT_GE(backAtMs, 0.0);
  EXPECT_LE(backAtMs, 1000.0);
  EXPECT_EQ(0, deep.listener.silentBlocks);
  EXPECT_LE(deep.listener.maxJump, tone_listener::ToneMaxStep() * kClickMargin);
  EXPECT_LE(deep.listener.maxPhaseStep, 5.0);
  std::cout << "22-packet backlog: back at its target after " << backAtMs << " ms, largest phase step "
            << deep.listener.maxPhaseStep << " degrees, largest jump " << deep.listener.maxJump << "\n";

  ToneCall cushioned(5);
  cushioned.Run(60, 20000, jittered, [](double) {});
  EXPECT_EQ(0, cushioned.listener.silentBlocks);
  EXPECT_LT(cushioned.listener.maxPhaseStep, 0.01);
}

// Sound with no pitch to match, quiet enough that a join is not heard (a noise floor
// about -60 dBFS), is shrunk or stretched anywhere: the delay keeps within a packet or
// so of its target, as for a tone, and never runs dry.
TEST(JitterBuffer, QuietSoundIsAdjustedWithoutAMatch) {
  const auto noiseFloor = [](int64_t index) {
    std::vector<int16_t> pcm(160);
    uint32_t state = static_cast<uint32_t>(index) * 2654435761u + 1;
    for (int16_t& v : pcm) {
      state = state * 1664525u + 1013904223u;
      v = static_cast<int16_t>(static_cast<int>(state >> 24) % 61 - 30);
    }
    return pcm;
  };
  struct Row {
    const char* name;
    double readPeriodUs;
  };
  const Row rows[] = {{"speaker 0.3 % fast", 20000.0 / 1.003}, {"speaker 0.3 % slow", 20000.0 * 1.003}};
  for (const Row& row : rows) {
    ToneCall call(5, 5, noiseFloor);
    int least = 60, most = 0;
    call.Run(60, row.readPeriodUs, [](int64_t) { return 1; }, [&](double) {
      least = std::min(least, call.channel.QueuedCount());
      most = std::max(most, call.channel.QueuedCount());
    });
    EXPECT_EQ(0, call.listener.silentBlocks) << row.name;
    EXPECT_GE(least, 1) << row.name;
    EXPECT_LE(most, 6) << row.name;
  }
}

// A queue that stays deeper than 10 packets for half a minute (here a depth of 15) is
// brought down to 5, played out faster rather than cut.
TEST(JitterBuffer, AQueueDeepForHalfAMinuteIsShrunk) {
  ToneCall call(15, 15);
  int queued = 0;
  call.Run(60, 20000, [](int64_t) { return 1; }, [&](double) { queued = call.channel.QueuedCount(); });
  EXPECT_LE(queued, 5);
  EXPECT_EQ(0, call.listener.silentBlocks);
  EXPECT_LE(call.listener.maxJump, tone_listener::ToneMaxStep() * kClickMargin);
}

// A queue that runs dry repeats the sound just played, whole periods of it once, then
// faded out, instead of cutting to silence, and the sound that comes back is crossfaded
// in; a stall longer than the fade still waits for the cushion (depth 1 here: one
// packet), and the sound then fades in.
TEST(JitterBuffer, AnUnderrunConcealsWithoutAHardCut) {
  struct Row {
    const char* name;
    int gapTicks;
    int silentBlocks;
    double leastLevel; // of the tone, in the blocks played
    double largestPhaseStep; // degrees
  };
  // The one-packet cushion is played down to the target (nothing queued after a read), so
  // a packet n ticks late leaves n blocks dry. Up to 40 ms are bridged with whole periods
  // at full level, and the tone goes on as if nothing had happened; a longer gap fades
  // (60 ms from where the bridge's whole periods end), then is silent: a stall of 10
  // packets leaves two blocks bridged, a little over three fading, four silent.
  const Row rows[] = {{"20 ms late", 1, 0, tone_listener::kAmplitude * 0.95, 3.0},
                      {"40 ms late", 2, 0, tone_listener::kAmplitude * 0.95, 3.0},
                      {"60 ms late", 3, 0, tone_listener::kAmplitude / 3, 180.0},
                      {"200 ms stall", 10, 4, 0.0, 180.0}};
  for (const Row& row : rows) {
    ToneCall call(1, 1);
    const auto late = [&](int64_t tick) {
      if (tick >= 100 && tick < 100 + row.gapTicks) return 0;
      return tick == 100 + row.gapTicks ? row.gapTicks + 1 : 1;
    };
    call.Run(4, 20000, late, [](double) {});
    EXPECT_EQ(row.silentBlocks, call.listener.silentBlocks) << row.name;
    EXPECT_LE(call.listener.maxJump, tone_listener::ToneMaxStep() * kClickMargin) << row.name;
    EXPECT_GE(call.listener.minLevel, row.leastLevel) << row.name;
    EXPECT_LE(call.listener.maxPhaseStep, row.largestPhaseStep) << row.name;
    std::cout << row.name << ": least level " << call.listener.minLevel << ", largest phase step "
              << call.listener.maxPhaseStep << " degrees\n";
  }
}

TEST(JitterBuffer, SetJitterBufferResults) {
  struct Row {
    int depth, poolSize, result;
  };
  const Row rows[] = {{1, 10, 0}, {6, 14, 0}, {6, 60, 0}, {6, 30, 1}, {6, 15, 1}, {6, 100, 1}};
  for (const Row& r : rows) {
    CAudioChannel channel(ENGINE_PAYLOAD_PCM, 8000, 60);
    EXPECT_EQ(r.result, channel.SetJitterBuffer(r.depth, r.poolSize)) << r.poolSize;
  }
  // A larger pool holds more packets before the oldest quarter goes.
  CAudioChannel channel(ENGINE_PAYLOAD_PCM, 8000, 60);
  channel.SetJitterBuffer(5, 100);
  channel.SetJitterBuffer(5, 100); // repeating the size does not grow it again
  for (int i = 1; i <= 101; ++i) PutPcm(channel, i);
  EXPECT_EQ("26", Read(channel)); // 101st packet dropped 1..25
}

TEST(JitterBuffer, DecodesOnReadAndFollowsThePayloadType) {
  ManualClock clock;
  CAudioChannel channel(ENGINE_PAYLOAD_PCMU, 8000, 60, clock);
  using Law = OrvaLib::CCodecG711::Law;
  auto put = [&](int seq, int pt, Law law, int16_t level, int samples) {
    std::vector<uint8_t> payload(samples, OrvaLib::CCodecG711::EncodeSample(law, level));
    AudioBlock block;
    block.sequence = seq;
    block.payloadType = pt;
    block.data = payload.data();
    block.lengthBytes = static_cast<int>(payload.size());
    return channel.PutPacket(&block);
  };
  const int16_t level = OrvaLib::CCodecG711::DecodeSample(Law::kMu, OrvaLib::CCodecG711::EncodeSample(Law::kMu, 3000));
  // One 150 ms packet: its 2400 bytes of PCM do not fit the initial 2048-byte buffer.
  ASSERT_EQ(1, put(1, ENGINE_PAYLOAD_PCMU, Law::kMu, level, 1200));
  ASSERT_EQ(1, put(2, ENGINE_PAYLOAD_PCMA, Law::kA, 2000, 160));
  std::vector<int16_t> out(160);
  for (int i = 0; i < 7; ++i) {
    ASSERT_EQ(kBlockBytes, channel.ReadPCM(reinterpret_cast<uint8_t*>(out.data()), kBlockBytes)) << i;
    EXPECT_EQ(level, out[0]);
    EXPECT_EQ(level, out[159]);
  }
  EXPECT_EQ(ENGINE_PAYLOAD_PCMU, channel.GetPayloadType());
  // The leftover half block of packet 1, then packet 2 through the A-law decoder.
  ASSERT_EQ(kBlockBytes, channel.ReadPCM(reinterpret_cast<uint8_t*>(out.data()), kBlockBytes));
  EXPECT_EQ(level, out[79]);
  const int16_t alaw = OrvaLib::CCodecG711::DecodeSample(Law::kA, OrvaLib::CCodecG711::EncodeSample(Law::kA, 2000));
  EXPECT_EQ(alaw, out[80]);
  EXPECT_EQ(ENGINE_PAYLOAD_PCMA, channel.GetPayloadType());

  // More switches, on a channel alone and behind the mixer (which makes the new decoder
  // outside its lock): every packet plays through its own type's decoder, in sequence
  // order. Packet n carries the level 100 * n; the wrong law decodes the same byte to a
  // different level.
  using G711 = OrvaLib::CCodecG711;
  struct Packet {
    int sequence;
    Law law;
  };
  struct Row {
    const char* name;
    std::vector<Packet> arrivals;
  };
  const Law u = Law::kMu, a = Law::kA;
  const Row rows[] = {
      {"to A-law", {{1, u}, {2, u}, {3, a}, {4, a}}},
      {"to A-law and back", {{1, u}, {2, a}, {3, u}, {4, a}, {5, u}}},
      {"the first A-law packet overtakes the last u-law one", {{1, u}, {2, u}, {4, a}, {3, u}, {5, a}}},
      {"a second A-law packet overtakes the first", {{1, u}, {3, a}, {2, a}, {4, a}}},
  };
  auto levelOf = [](int sequence) { return static_cast<int16_t>(100 * sequence); };
  for (const bool viaMixer : {false, true}) {
    for (const Row& row : rows) {
      const std::string name = std::string(row.name) + (viaMixer ? " (mixer)" : " (channel)");
      CAudioChannel alone(ENGINE_PAYLOAD_PCMU, 8000, 60);
      OrvaLib::CAudioMix3 mixer;
      mixer.AddChannel(1, ENGINE_PAYLOAD_PCMU);
      for (const Packet& p : row.arrivals) {
        std::vector<uint8_t> payload(160, G711::EncodeSample(p.law, levelOf(p.sequence)));
        AudioBlock block;
        block.sequence = p.sequence;
        block.payloadType = p.law == u ? ENGINE_PAYLOAD_PCMU : ENGINE_PAYLOAD_PCMA;
        block.data = payload.data();
        block.lengthBytes = 160;
        ASSERT_EQ(1, viaMixer ? mixer.PutPacket(1, &block) : alone.PutPacket(&block)) << name;
      }
      std::vector<Packet> played = row.arrivals;
      std::sort(played.begin(), played.end(), [](const Packet& x, const Packet& y) { return x.sequence < y.sequence; });
      for (const Packet& p : played) {
        std::fill(out.begin(), out.end(), 12345);
        if (viaMixer) {
          mixer.Mix(reinterpret_cast<uint8_t*>(out.data()), kBlockBytes);
        } else {
          ASSERT_EQ(kBlockBytes, alone.ReadPCM(reinterpret_cast<uint8_t*>(out.data()), kBlockBytes)) << name;
        }
        const int16_t expected = G711::DecodeSample(p.law, G711::EncodeSample(p.law, levelOf(p.sequence)));
        EXPECT_EQ(expected, out[0]) << name << ", packet " << p.sequence;
        EXPECT_EQ(expected, out[159]) << name << ", packet " << p.sequence;
      }
    }
  }

  // A switch that finds no decoder made for it is not played: its bytes are not PCM.
  CAudioChannel queuedOnly(ENGINE_PAYLOAD_PCMU, 8000, 60);
  std::vector<uint8_t> alawPayload(160, G711::EncodeSample(a, 3000));
  AudioBlock alawBlock;
  alawBlock.sequence = 1;
  alawBlock.payloadType = ENGINE_PAYLOAD_PCMA;
  alawBlock.data = alawPayload.data();
  alawBlock.lengthBytes = 160;
  ASSERT_EQ(1, queuedOnly.QueuePacket(&alawBlock));
  EXPECT_EQ(0, queuedOnly.ReadPCM(reinterpret_cast<uint8_t*>(out.data()), kBlockBytes));
  EXPECT_EQ(ENGINE_PAYLOAD_PCMU, queuedOnly.GetPayloadType());
}

// A packet that does not decode is a gap in the sound: the last sound played is
// repeated, fading, never the stale bytes of an earlier decode; when nothing follows,
// the channel waits for its cushion (depth 5) before it plays again.
TEST(JitterBuffer, AFailedDecodeIsConcealedThenWaitsForTheCushion) {
  ManualClock clock;
  CAudioChannel channel(ENGINE_PAYLOAD_GSM, 8000, 60, clock);
  OrvaLib::IAudioCodec* encoder = OrvaLib::CreateAudioCodec(ENGINE_PAYLOAD_GSM);
  const auto tones = codec_signal::TwoTones(320);
  std::vector<uint8_t> good(33), good2(33);
  unsigned capacity = 33;
  ASSERT_EQ(1, encoder->Encode(reinterpret_cast<const uint8_t*>(tones.data()), 320, good.data(), &capacity));
  capacity = 33;
  ASSERT_EQ(1, encoder->Encode(reinterpret_cast<const uint8_t*>(tones.data() + 160), 320, good2.data(), &capacity));
  OrvaLib::DestroyAudioCodec(encoder);
  const std::vector<uint8_t> bad(33, 0x00);
  auto put = [&](int seq, const std::vector<uint8_t>& payload) {
    AudioBlock block;
    block.sequence = seq;
    block.payloadType = ENGINE_PAYLOAD_GSM;
    block.data = const_cast<uint8_t*>(payload.data());
    block.lengthBytes = 33;
    return channel.PutPacket(&block);
  };
  put(1, good);
  put(2, good2);
  put(3, bad);
  std::vector<int16_t> out(160);
  auto read = [&] { return channel.ReadPCM(reinterpret_cast<uint8_t*>(out.data()), kBlockBytes); };
  auto energy = [&] {
    double sum = 0;
    for (int16_t v : out) sum += static_cast<double>(v) * v;
    return sum;
  };
  ASSERT_EQ(kBlockBytes, read());
  ASSERT_EQ(kBlockBytes, read());
  const double played = energy();
  // The sound just played, repeated whole for two blocks (the two tones repeat
  // themselves), then faded out over three.
  std::vector<double> filled;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(kBlockBytes, read()) << i;
    filled.push_back(energy());
  }
  EXPECT_GT(filled[0], played / 2);
  EXPECT_GT(filled[1], played / 2);
  EXPECT_GT(filled[2], filled[3]);
  EXPECT_GT(filled[3], filled[4]);
  EXPECT_LT(filled[4], played / 4);
  std::fill(out.begin(), out.end(), 0x5A5A);
  EXPECT_EQ(0, read()); // nothing handed out: the mixer plays silence
  EXPECT_EQ(std::vector<int16_t>(160, 0x5A5A), out);
  for (int seq = 4; seq <= 7; ++seq) put(seq, good);
  EXPECT_EQ(0, read());
  put(8, good);
  EXPECT_EQ(kBlockBytes, read());
}

} // namespace
