// The mixer under its real threading: packets from two receiver threads, Mix on a
// playback thread, channels added, held and removed by the owner, in conference mode.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "codec_signal.h"
#include "core/media/audio/audio_block.h"
#include "core/media/audio/audio_codec.h"
#include "core/media/audio/audio_mix3.h"
#include "core/media/common/av_codec_lock.h"
#include "core/media/audio/codec_g711.h"

namespace {

class CountingHandler : public OrvaLib::CConfMixDataHandler {
public:
  void OnConfMixData(int, const uint8_t*, int) override { ++calls; }
  std::atomic<int> calls{0};
};

// After the threads have run together the mixer holds exactly the channels the owner
// left, and still mixes: one packet on each member comes out in what the local user hears
// and in every member's conference mix.
TEST(MixerThreads, ReceiversPlaybackAndOwnerRunTogether) {
  OrvaLib::CAudioMix3 mixer;
  CountingHandler handler;
  mixer.AddChannel(0, ENGINE_PAYLOAD_PCM);
  mixer.SetConferenceMode(1, &handler);
  std::atomic<bool> stop{false};
  std::atomic<int> mixes{0};
  constexpr int kRounds = 2000;
  constexpr int kMembers = 6;

  auto receiver = [&](int firstId) {
    std::vector<uint8_t> payload(160, 0xFF);
    for (int seq = 0; seq < kRounds; ++seq) {
      for (int id = firstId; id < firstId + 3; ++id) {
        AudioBlock block;
        block.sequence = seq;
        block.payloadType = ENGINE_PAYLOAD_PCMU;
        block.data = payload.data();
        block.lengthBytes = 160;
        mixer.PutPacket(id, &block);
      }
    }
  };
  std::thread playback([&] {
    std::vector<uint8_t> out(320);
    while (!stop) {
      mixer.Mix(out.data(), static_cast<unsigned>(out.size()));
      ++mixes;
    }
  });
  std::thread receiverA(receiver, 1);
  std::thread receiverB(receiver, 4);
  bool present[kMembers + 1] = {};
  for (int i = 0; i < kRounds / 4; ++i) {
    const int id = 1 + i % kMembers;
    mixer.AddChannel(id, ENGINE_PAYLOAD_PCMU);
    present[id] = true;
    mixer.SetChannelHold(id, i % 2);
    if (i % 5 == 0) {
      mixer.RemoveChannel(id);
      present[id] = false;
    }
    if (i % 50 == 0) mixer.FlushChannels();
    mixer.HasChannel(id);
  }
  receiverA.join();
  receiverB.join();
  stop = true;
  playback.join();
  EXPECT_GT(mixes.load(), 0);

  int members = 0;
  for (int id = 1; id <= kMembers; ++id) {
    EXPECT_EQ(present[id] ? 1 : 0, mixer.HasChannel(id)) << "channel " << id;
    if (!present[id]) continue;
    ++members;
    mixer.SetChannelHold(id, 0);
  }
  ASSERT_GT(members, 1);
  // Each member gets a packet before every block, so no channel runs dry. A channel may
  // still hold decoded sound from before the flush, which moves its packets a block
  // later: the last block is judged, by when every member plays its own packets.
  mixer.SetJitterBuffer(1, 16);
  mixer.FlushChannels();
  using G711 = OrvaLib::CCodecG711;
  const std::vector<uint8_t> ulaw(160, G711::EncodeSample(G711::Law::kMu, 1000));
  constexpr int kBlocks = 4;
  const int before = handler.calls.load();
  long heard = 0;
  for (int block = 0; block < kBlocks; ++block) {
    for (int id = 1; id <= kMembers; ++id) {
      if (!present[id]) continue;
      AudioBlock packet;
      packet.sequence = kRounds + block;
      packet.payloadType = ENGINE_PAYLOAD_PCMU;
      packet.data = const_cast<uint8_t*>(ulaw.data());
      packet.lengthBytes = 160;
      EXPECT_EQ(1, mixer.PutPacket(id, &packet));
    }
    std::vector<int16_t> out(160);
    mixer.Mix(reinterpret_cast<uint8_t*>(out.data()), 320);
    heard = 0;
    for (const int16_t sample : out) heard += sample;
  }
  const long level = G711::DecodeSample(G711::Law::kMu, G711::EncodeSample(G711::Law::kMu, 1000));
  EXPECT_EQ(members * level * 160, heard) << "every member's packet in the mix, once";
  EXPECT_EQ(kBlocks * members, handler.calls.load() - before) << "one conference mix per member and block";
  mixer.SetConferenceMode(0, nullptr);
  mixer.RemoveChannel(0);
}

// A conference member switching from u-law to G.723.1 and back: the playback thread
// mixes (decoding the member and encoding its mix) across both switches while another
// thread holds the process-wide codec lock, so a mix that opened or closed a codec would
// wait for it. The hold ends when the mixes are done, or after a generous bound that only
// a waiting mix reaches.
TEST(MixerThreads, APayloadSwitchOpensNoCodecWhileMixing) {
  OrvaLib::CAudioMix3 mixer;
  CountingHandler handler;
  mixer.AddChannel(0, ENGINE_PAYLOAD_PCM);
  mixer.AddChannel(1, ENGINE_PAYLOAD_PCMU);
  mixer.SetConferenceMode(1, &handler);
  // Three 30 ms G.723.1 frames of two tones, made before the lock is held.
  const auto tones = codec_signal::TwoTones(720);
  std::vector<uint8_t> g723(72);
  {
    OrvaLib::IAudioCodec* encoder = OrvaLib::CreateAudioCodec(ENGINE_PAYLOAD_G723);
    unsigned capacity = static_cast<unsigned>(g723.size());
    ASSERT_EQ(1, encoder->Encode(reinterpret_cast<const uint8_t*>(tones.data()), 1440, g723.data(), &capacity));
    ASSERT_EQ(72u, capacity);
    OrvaLib::DestroyAudioCodec(encoder);
  }
  using G711 = OrvaLib::CCodecG711;
  const std::vector<uint8_t> ulaw(160, G711::EncodeSample(G711::Law::kMu, 1000));
  auto put = [&](int sequence, int payloadType, const uint8_t* data, int bytes) {
    AudioBlock block;
    block.sequence = sequence;
    block.payloadType = payloadType;
    block.data = const_cast<uint8_t*>(data);
    block.lengthBytes = bytes;
    return mixer.PutPacket(1, &block);
  };
  ASSERT_EQ(1, put(1, ENGINE_PAYLOAD_PCMU, ulaw.data(), 160));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(1, put(2 + i, ENGINE_PAYLOAD_G723, g723.data() + 24 * i, 24));
  ASSERT_EQ(1, put(5, ENGINE_PAYLOAD_PCMU, ulaw.data(), 160));

  std::mutex m;
  std::condition_variable cv;
  bool held = false, mixed = false, mixedWhileHeld = false;
  std::thread holder([&] {
    std::lock_guard<std::mutex> codecs(AvCodecLock::Mutex());
    std::unique_lock<std::mutex> lock(m);
    held = true;
    cv.notify_all();
    mixedWhileHeld = cv.wait_for(lock, std::chrono::seconds(20), [&] { return mixed; });
  });
  {
    std::unique_lock<std::mutex> lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return held; })); // the holder is joined below either way
  }
  // 20 ms u-law, 90 ms of G.723.1, then u-law: the sixth block crosses the switch back.
  std::vector<int16_t> played;
  for (int block = 0; block < 6; ++block) {
    std::vector<int16_t> out(160);
    mixer.Mix(reinterpret_cast<uint8_t*>(out.data()), 320);
    played.insert(played.end(), out.begin(), out.end());
  }
  {
    std::lock_guard<std::mutex> lock(m);
    mixed = true;
  }
  cv.notify_all();
  holder.join();
  EXPECT_TRUE(mixedWhileHeld);
  EXPECT_EQ(6, handler.calls.load()); // the member got its mix at every block

  const int16_t ulawLevel = G711::DecodeSample(G711::Law::kMu, G711::EncodeSample(G711::Law::kMu, 1000));
  EXPECT_EQ(ulawLevel, played[0]);
  EXPECT_EQ(ulawLevel, played[159]);
  // The local user hears the member: the G.723.1 stretch carries the tones, and the
  // switch back plays u-law again.
  long energy = 0;
  for (size_t i = 160; i < 160 + 720; ++i) energy += std::abs(played[i]);
  EXPECT_GT(energy / 720, 100);
  EXPECT_EQ(ulawLevel, played[160 + 720]);
  EXPECT_EQ(ulawLevel, played.back());
  EXPECT_EQ(1, put(6, ENGINE_PAYLOAD_PCMU, ulaw.data(), 160)); // closes the finished G.723.1 codecs
  mixer.SetConferenceMode(0, nullptr);
}

} // namespace
