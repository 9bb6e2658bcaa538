// The mixer under its real threading: packets from two receiver threads, Mix on a
// playback thread, channels added, held and removed by the owner, in conference mode.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/media/audio/audio_block.h"
#include "core/media/audio/audio_mix3.h"

namespace {

class CountingHandler : public OrvaLib::CConfMixDataHandler {
public:
  void OnConfMixData(int, const uint8_t*, int) override { ++calls; }
  std::atomic<int> calls{0};
};

TEST(MixerThreads, ReceiversPlaybackAndOwnerRunTogether) {
  OrvaLib::CAudioMix3 mixer;
  CountingHandler handler;
  mixer.AddChannel(0, ENGINE_PAYLOAD_PCM);
  mixer.SetConferenceMode(1, &handler);
  std::atomic<bool> stop{false};
  constexpr int kRounds = 2000;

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
    while (!stop) mixer.Mix(out.data(), static_cast<unsigned>(out.size()));
  });
  std::thread receiverA(receiver, 1);
  std::thread receiverB(receiver, 4);
  for (int i = 0; i < kRounds / 4; ++i) {
    const int id = 1 + i % 6;
    mixer.AddChannel(id, ENGINE_PAYLOAD_PCMU);
    mixer.SetChannelHold(id, i % 2);
    if (i % 5 == 0) mixer.RemoveChannel(id);
    if (i % 50 == 0) mixer.FlushChannels();
    mixer.HasChannel(id);
  }
  receiverA.join();
  receiverB.join();
  stop = true;
  playback.join();
  mixer.SetConferenceMode(0, nullptr);
  mixer.RemoveChannel(0);
  SUCCEED() << handler.calls.load() << " conference mixes";
}

} // namespace
