// The paced streams hand on exactly what their device's blocks did: each block with the
// device's own count, so blocks the ring dropped and sound the device itself lost or
// played of its own show as gaps in it, and silence put in for a late capture device
// marked as such and placed right after the block before.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/manual_clock_devices.h"
#include "platform/audio/paced_capture.h"
#include "platform/audio/paced_playback.h"
#include "tests/platform/audio/block_counter.h"

namespace halvero::audio {
namespace {

// The block count the tests below reason in, from the sample count the streams give.
struct CountedPlace {
  std::int64_t deviceBlock;
  std::int64_t timeUs;
};
struct Placed {
  CountedPlace place;
  bool silent;
};
constexpr std::int64_t kBlockPutIn = kSamplePutIn;
CountedPlace counted(const BlockPlace& place) {
  return {place.sample >= 0 ? place.sample / 160 : place.sample, place.timeUs};
}

using namespace std::chrono_literals;

constexpr AudioStreamFormat kFormat{8000, 20};

// A device the test drives by hand from its own thread.
class HandCapture : public CaptureStream {
 public:
  bool open(const std::string&, const AudioStreamFormat&, CaptureSink& sink) override {
    sink_ = &sink;
    return true;
  }
  void close() override {}
  CaptureSink* sink_ = nullptr;
};

class HandPlayback : public PlaybackStream {
 public:
  bool open(const std::string&, const AudioStreamFormat&, PlaybackSource& source) override {
    source_ = &source;
    return true;
  }
  void close() override {}
  std::int64_t latencyUs() const override { return 40000; }
  PlaybackSource* source_ = nullptr;
};

// Calls `block` once every 20 ms of the steady clock from `next` on.
template <typename Block>
void inRealTime(std::chrono::steady_clock::time_point& next, int blocks, Block block) {
  for (int i = 0; i < blocks; ++i) {
    next += 20ms;
    std::this_thread::sleep_until(next);
    block();
  }
}

class PlaceRecorder : public CaptureSink, public PlaybackSource {
 public:
  void onCaptured(std::uint8_t*, int) override {}
  void onPlayback(std::uint8_t*, int) override {}
  void onPlaybackAt(std::uint8_t*, int, const BlockPlace& place) override {
    std::lock_guard lock(mutex_);
    blocks_.push_back({counted(place), false});
  }
  void onCapturedAt(std::uint8_t* data, int lengthBytes, const BlockPlace& place) override {
    bool silent = true;
    for (int i = 0; i < lengthBytes; ++i) silent = silent && data[i] == 0;
    std::lock_guard lock(mutex_);
    blocks_.push_back({counted(place), silent});
  }
  std::vector<Placed> blocks() const {
    std::lock_guard lock(mutex_);
    return blocks_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Placed> blocks_;
};

TEST(PacedCapture, CountsDroppedBlocksAndMarksSilencePutIn) {
  ManualAudioClock clock;
  auto device = std::make_unique<ManualClockCapture>(
      clock, [](std::uint8_t* data, int length) { std::fill(data, data + length, std::uint8_t{7}); });
  PacedCapture capture(std::move(device));
  PlaceRecorder sink;
  ASSERT_TRUE(capture.open("manual", kFormat, sink));
  // A burst of more blocks than the ring holds, then the device falls silent.
  const int burst = kPacedCaptureRingBlocks + 4;
  clock.tick(burst);
  // Until the last block of the burst has gone out and three blocks of silence after it.
  const auto lastOutAndThreePutIn = [&] {
    const std::vector<Placed> blocks = sink.blocks();
    int putInAfter = -1;
    for (const Placed& b : blocks) {
      if (b.place.deviceBlock == burst - 1) putInAfter = 0;
      else if (putInAfter >= 0 && b.place.deviceBlock == kBlockPutIn) ++putInAfter;
    }
    return putInAfter >= 3;
  };
  ASSERT_TRUE(test::waitFor(lastOutAndThreePutIn));
  capture.close();

  const std::vector<Placed> blocks = sink.blocks();
  std::int64_t previous = -1, handedOn = 0;
  std::int64_t lastTimeUs = 0;
  for (const Placed& b : blocks) {
    if (b.place.deviceBlock == kBlockPutIn) {
      EXPECT_TRUE(b.silent);
      if (lastTimeUs != 0) EXPECT_EQ(lastTimeUs + 20000, b.place.timeUs) << "right after the block before";
    } else {
      EXPECT_GT(b.place.deviceBlock, previous) << "the device's blocks in order, none twice";
      EXPECT_FALSE(b.silent);
      previous = b.place.deviceBlock;
      ++handedOn;
    }
    lastTimeUs = b.place.timeUs;
  }
  EXPECT_EQ(burst - 1, previous);
  EXPECT_EQ(static_cast<std::uint64_t>(burst - handedOn), capture.droppedBlocks()) << "every gap is a drop";
  EXPECT_GE(capture.droppedBlocks(), 4u) << "the ring keeps its newest blocks";
}

// An overrun loses the device's sound for a while: the blocks that fitted in that time are
// counted, so the next block stands where its sound was captured.
TEST(PacedCapture, CountsTheBlocksAnOverrunLost) {
  auto owned = std::make_unique<HandCapture>();
  HandCapture& device = *owned;
  PacedCapture capture(std::move(owned));
  PlaceRecorder sink;
  ASSERT_TRUE(capture.open("hand", kFormat, sink));
  std::vector<std::uint8_t> block(320, 7);
  auto next = std::chrono::steady_clock::now();
  const auto deliver = [&] { device.sink_->onCaptured(block.data(), 320); };
  inRealTime(next, 10, deliver);
  device.sink_->onCaptureLost();
  next += 100ms;  // five blocks' sound lost
  inRealTime(next, 5, deliver);
  ASSERT_TRUE(test::waitFor([&] {
    const std::vector<Placed> blocks = sink.blocks();
    return std::any_of(blocks.begin(), blocks.end(), [](const Placed& b) { return b.place.deviceBlock >= 10; });
  }));
  capture.close();
  std::int64_t before = -1, after = -1;
  for (const Placed& b : sink.blocks()) {
    if (b.place.deviceBlock >= 0 && b.place.deviceBlock <= 9) before = b.place.deviceBlock;
    if (b.place.deviceBlock >= 10 && after < 0) after = b.place.deviceBlock;
  }
  EXPECT_EQ(9, before);
  EXPECT_GE(after - before - 1, 4) << "the lost blocks are counted";
}

// An underrun plays silence of the device's own: the writes that fitted in it are counted,
// so the blocks after it are placed where they are heard.
TEST(PacedPlayback, CountsTheSilenceAnUnderrunPlayed) {
  auto owned = std::make_unique<HandPlayback>();
  HandPlayback& device = *owned;
  PacedPlayback playback(std::move(owned));
  PlaceRecorder source;
  ASSERT_TRUE(playback.open("hand", kFormat, source));
  std::vector<std::uint8_t> block(320, 0);
  auto next = std::chrono::steady_clock::now();
  const auto write = [&] { device.source_->onPlayback(block.data(), 320); };
  inRealTime(next, 15, write);
  const std::size_t beforeGap = source.blocks().size();
  device.source_->onPlaybackGap();
  next += 100ms;  // five blocks of silence the device made up
  inRealTime(next, 10, write);
  playback.close();
  // Each block the source fills is heard one write after the one before, but for the
  // ring's own slips (a block or two); across the gap the writes jump by the silence.
  const std::vector<Placed> blocks = source.blocks();
  std::int64_t largestStep = 0, previous = -1;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const std::int64_t write = blocks[i].place.deviceBlock;
    if (write < 0) continue;
    if (previous >= 0 && i >= beforeGap) largestStep = std::max(largestStep, write - previous);
    previous = write;
  }
  EXPECT_GE(largestStep, 4) << "the silence is counted as writes";
}

}  // namespace
}  // namespace halvero::audio
