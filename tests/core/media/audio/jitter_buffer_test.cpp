// The jitter-buffer channel: play order, refusals, depth, the pool limit, the depth
// trim and decoding. PCM packets carry their sequence number as every sample value,
// so a read shows which packet played.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "codec_signal.h"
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

// The sequence number that played, or "-" when the channel handed out nothing.
std::string Read(CAudioChannel& channel) {
  std::vector<int16_t> out(160, 12345);
  if (channel.ReadPCM(reinterpret_cast<uint8_t*>(out.data()), kBlockBytes) != kBlockBytes) return "-";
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
      {"reordered", "p100 p102 p101 r r r r", "+ + + 100 101 102 -"},
      {"duplicate of a queued packet and repeat of the last", "p100 p101 p101 p100 p102 r r r r",
       "+ + x x + 100 101 102 -"},
      {"sequence wrap", "p65534 p65535 p0 p1 r r r r", "+ + + + 65534 65535 0 1"},
      {"sequence wrap reordered", "p65535 p0 p65534 p1 r r r r", "+ + + + 65534 65535 0 1"},
      {"first packet numbered 0", "p0 p1 r r", "+ + 0 1"},
      {"older than the last played", "p10 p11 r r p9 p12 r", "+ + 10 11 x + 12"},
      {"late but not yet played", "p10 p12 r p11 r r", "+ + 10 + 11 12"},
      {"200 behind: a new sender plays after the queue", "p300 p301 p100 p101 r r r r", "+ + + + 300 301 100 101"},
      {"forward jump: a new sender plays after the old tail", "p100 p101 p5000 p102 p5001 r r r r r",
       "+ + + + + 100 101 102 5000 5001"},
      {"plays at once before the first read", "p1 r r", "+ 1 -"},
      {"depth 5 after running dry", "d5 r p1 p2 p3 p4 r p5 r r r r r r", "- + + + + - + 1 2 3 4 5 -"},
      {"depth 1", "d1 r p1 r", "- + 1"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.expected, RunScript(row.script)) << row.name;
}

TEST(JitterBuffer, The61stPacketDropsTheOldestQuarter) {
  std::string expected;
  for (int i = 1; i <= 61; ++i) expected += "+ ";
  for (int i = 16; i <= 61; ++i) expected += std::to_string(i) + " ";
  expected += "-";
  std::string reads;
  for (int i = 0; i < 47; ++i) reads += "r ";
  EXPECT_EQ(expected, RunScript(Repeat("p", 1, 61) + reads));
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

// A backlog that stands in the queue (a burst after a stall) only delays the call: it is
// cut once half a second has kept the queue at its depth (5) or above after every read,
// down to one packet below the depth (where a steady stream sits) at its low point, so
// the delay is back within a second; a queue that jitter brings below that now and then
// is left alone.
TEST(JitterBuffer, AStandingBacklogIsCutWithinASecond) {
  // Packets arrive with jitter (0 to 2 per 20 ms, one on average, in a pattern that does
  // not repeat in step with the 5 s checks); one block is read every 20 ms. The cushion
  // is there from the start. Returns the (ms, packets skipped) of every jump in the
  // played order.
  auto simulate = [](int cushionPackets) {
    const int arrivals[] = {2, 0, 1, 1, 0, 2, 1, 0, 1, 2, 1, 0, 2};
    ManualClock clock;
    CAudioChannel channel(ENGINE_PAYLOAD_PCM, 8000, 60, clock);
    int next = 0;
    for (; next < cushionPackets; ++next) PutPcm(channel, next);
    std::vector<std::pair<uint64_t, int>> jumps;
    int expected = 0;
    for (int tick = 0; tick < 60 * 50; ++tick) {
      clock.nowMs += 20;
      for (int i = 0; i < arrivals[tick % 13]; ++i) PutPcm(channel, next++);
      const std::string played = Read(channel);
      if (played == "-") continue;
      const int seq = std::stoi(played);
      if (seq != expected) jumps.emplace_back(clock.nowMs - ManualClock{}.nowMs, seq - expected);
      expected = seq + 1;
    }
    return jumps;
  };
  const auto deep = simulate(20);
  ASSERT_EQ(1u, deep.size());
  EXPECT_GE(deep[0].second, 14);  // about 20 queued, its low point cut to 4
  EXPECT_LE(deep[0].first, 1000u);
  EXPECT_TRUE(simulate(5).empty());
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

TEST(JitterBuffer, AFailedDecodeIsSilenceNotStalePcm) {
  ManualClock clock;
  CAudioChannel channel(ENGINE_PAYLOAD_GSM, 8000, 60, clock);
  OrvaLib::IAudioCodec* encoder = OrvaLib::CreateAudioCodec(ENGINE_PAYLOAD_GSM);
  const auto tones = codec_signal::TwoTones(160);
  std::vector<uint8_t> good(33);
  unsigned capacity = 33;
  ASSERT_EQ(1, encoder->Encode(reinterpret_cast<const uint8_t*>(tones.data()), 320, good.data(), &capacity));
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
  put(2, bad);
  std::vector<uint8_t> out(kBlockBytes);
  ASSERT_EQ(kBlockBytes, channel.ReadPCM(out.data(), kBlockBytes));
  std::fill(out.begin(), out.end(), 0x5A);
  EXPECT_EQ(0, channel.ReadPCM(out.data(), kBlockBytes)); // nothing handed out: the mixer plays silence
  EXPECT_EQ(std::vector<uint8_t>(kBlockBytes, 0x5A), out);
  // The channel refills its cushion (depth 5) before it plays again.
  for (int seq = 3; seq <= 6; ++seq) put(seq, good);
  EXPECT_EQ(0, channel.ReadPCM(out.data(), kBlockBytes));
  put(7, good);
  EXPECT_EQ(kBlockBytes, channel.ReadPCM(out.data(), kBlockBytes));
}

} // namespace
