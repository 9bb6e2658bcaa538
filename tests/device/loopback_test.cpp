// The loopback sound test on manual-clock devices: blocks carry their sequence number in
// their first sample, so what the speaker plays shows order, delay and drops.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "device/device.h"
#include "platform/audio/manual_clock_devices.h"
#include "support/fake_audio_device_backend.h"
#include "support/fake_interface_source.h"
#include "support/fake_mixer_backend.h"

namespace {

using halvero::audio::AudioDeviceEntry;
using halvero::audio::AudioStreamFormat;
using halvero::audio::CaptureSink;
using halvero::audio::ManualAudioClock;
using halvero::audio::ManualClockCapture;
using halvero::audio::ManualClockPlayback;
using halvero::audio::PlaybackSource;
using OrvaAudioPlayback::CDirectSoundMgr;

// What the test's streams were asked to do, shared by every stream a start makes.
struct StreamLog {
  // Guards the opened lists, openNow and played, which the clock thread and the test thread may
  // touch at once. The fail flags are read without it, so set them before a start.
  std::mutex mutex;
  std::vector<std::string> openedCapture, openedPlayback;
  int openNow = 0;  // streams open at this moment
  bool failCapture = false, failPlayback = false;
  std::vector<int> played;  // first sample of each played block
  // Atomic because the capture callback increments it without taking the mutex while the test
  // reads it.
  std::atomic<int> captured{0};

  void Opened(std::vector<std::string>& list, const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex);
    list.push_back(id);
    ++openNow;
  }
  void Closed() {
    std::lock_guard<std::mutex> lock(mutex);
    --openNow;
  }
};

// A manual-clock stream that logs what it opens and can refuse to open.
template <typename Base, typename Stream, typename Client>
class LoggedStream : public Base {
 public:
  template <typename... Args>
  LoggedStream(StreamLog& log, bool capture, Args&&... args)
      : Base(std::forward<Args>(args)...), log_(log), capture_(capture) {}
  // Counts out a stream that is destroyed while still open. It runs before the base destructor, so
  // the base part is still whole when close() uses it.
  ~LoggedStream() override { close(); }
  bool open(const std::string& id, const AudioStreamFormat& format, Client& client) override {
    // Refuses before the base opens or anything is logged, so a refused start leaves the opened
    // lists and openNow as they were.
    if (capture_ ? log_.failCapture : log_.failPlayback) return false;
    if (!Base::open(id, format, client)) return false;
    log_.Opened(capture_ ? log_.openedCapture : log_.openedPlayback, id);
    open_ = true;
    return true;
  }
  // May be called repeatedly, for instance by an explicit close and then the destructor: open_
  // lets just the first close after a successful open lower openNow.
  void close() override {
    Base::close();
    if (open_) log_.Closed();
    open_ = false;
  }

 private:
  // A reference to the fixture's log, so the fixture must outlive the stream. The tests keep the
  // device in a local variable, which is gone before the fixture is.
  StreamLog& log_;
  bool capture_;
  bool open_ = false;
};

using LoggedCapture = LoggedStream<ManualClockCapture, halvero::audio::CaptureStream, CaptureSink>;
using LoggedPlayback = LoggedStream<ManualClockPlayback, halvero::audio::PlaybackStream, PlaybackSource>;

// Builds a Device whose loopback streams run on two hand-driven clocks. A capture tick produces a
// numbered block, the device's loopback test queues it, and a playback tick takes a block and
// records its number in the log. Separate clocks let a test run one side faster than the other or
// stop it.
class LoopbackTest : public ::testing::Test {
 protected:
  std::unique_ptr<Device> MakeDevice(int captureDevices = 2) {
    std::vector<AudioDeviceEntry> capture, playback{{"Speaker A", "spk-a"}, {"Speaker B", "spk-b"}};
    for (int k = 0; k < captureDevices; ++k) capture.push_back({"Mic " + std::to_string(k), "mic-" + std::to_string(k)});
    DeviceServices services;
    services.audioBackend = std::make_shared<halvero::test::FakeAudioDeviceBackend>(capture, playback);
    services.mixers = std::make_shared<halvero::test::FakeMixerBackend>();
    services.interfaces = std::make_shared<halvero::test::FakeInterfaceSource>(
        std::vector<halvero::net::NetworkInterface>{}, "");
    // Runs once for each capture stream a start needs, so a restart gets a new stream but writes
    // to the same log and clock.
    services.loopbackCapture = [this] {
      return std::make_unique<LoggedCapture>(log, true, captureClock, [this](std::uint8_t* data, int length) {
        std::memset(data, 0, static_cast<std::size_t>(length));
        // Numbering starts at 1. The number must fit 16 signed bits, so a test may capture at most
        // 32767 blocks per reset; the fastest drift row reaches 10,100 before its checks.
        const std::int16_t sequence = static_cast<std::int16_t>(++log.captured);
        std::memcpy(data, &sequence, sizeof sequence);
      });
    };
    services.loopbackPlayback = [this] {
      return std::make_unique<LoggedPlayback>(log, false, playbackClock, [this](const std::uint8_t* data, int) {
        std::int16_t sequence;
        // Copies the bytes out because the buffer is a byte pointer with no promised alignment for
        // a 16-bit read.
        std::memcpy(&sequence, data, sizeof sequence);
        std::lock_guard<std::mutex> lock(log.mutex);
        log.played.push_back(sequence);
      });
    };
    return std::make_unique<Device>(std::move(services));
  }

  // Returns a copy made under the lock, so the caller can examine it while playback goes on.
  std::vector<int> Played() {
    std::lock_guard<std::mutex> lock(log.mutex);
    return log.played;
  }
  int OpenNow() {
    std::lock_guard<std::mutex> lock(log.mutex);
    return log.openNow;
  }

  StreamLog log;
  ManualAudioClock captureClock, playbackClock;
};

// Each capture tick is followed by a playback tick, so the speaker gets the block just recorded:
// 50 pairs must give exactly 1 to 50, with none repeated or dropped.
TEST_F(LoopbackTest, BlocksArriveInOrderOneBlockLater) {
  auto device = MakeDevice();
  ASSERT_EQ(1, device->StartAudioPlayLoopbackTest(0, 0));
  for (int k = 0; k < 50; ++k) {
    captureClock.tick();
    playbackClock.tick();
  }
  std::vector<int> expected(50);
  for (int k = 0; k < 50; ++k) expected[k] = k + 1;
  EXPECT_EQ(expected, Played());
  device->StopAudioPlayLoopbackTest();
  EXPECT_EQ(0, OpenNow());
  // The clocks still run after the stop, so a stream left attached would add a 51st block.
  captureClock.tick();
  playbackClock.tick();
  EXPECT_EQ(50u, Played().size()) << "nothing plays after the stop";
}

// Ten simulated minutes of 60 ms blocks with one device 1 % faster than the other.
TEST_F(LoopbackTest, DriftKeepsTheDelayBounded) {
  // Tick counts are per round. 100 rounds of 100 ticks are 10,000 blocks, and at 60 ms each that
  // makes 600 s, the ten minutes.
  struct Case {
    const char* scenario;
    int captureTicks, playbackTicks;
  };
  for (const auto& row : {Case{"CaptureFaster", 101, 100}, Case{"PlaybackFaster", 100, 101},
                          Case{"PlaybackStalled", 100, 0}}) {
    SCOPED_TRACE(row.scenario);
    // The log belongs to the fixture and outlives each row's device, so old numbers must go before
    // the next device starts counting from 1.
    log.played.clear();
    log.captured = 0;
    auto device = MakeDevice();
    ASSERT_EQ(1, device->StartAudioPlayLoopbackTest(0, 0));
    int worstLag = 0;
    for (int round = 0; round < 100; ++round) {
      // Ticks alternate while both sides have some left, and the faster side's extra tick ends the
      // round. At 101 to 100 that adds one surplus block a round, 100 over the whole run.
      for (int k = 0; k < std::max(row.captureTicks, row.playbackTicks); ++k) {
        if (k < row.captureTicks) captureClock.tick();
        if (k < row.playbackTicks) playbackClock.tick();
      }
      const auto played = Played();
      // Lag is the newest captured number minus the last played one. The stalled row has played
      // nothing, so it stays 0 there and the queue checks below carry that row.
      if (!played.empty()) worstLag = std::max(worstLag, log.captured.load() - played.back());
    }
    const auto played = Played();
    // Played blocks never go back in time (an empty queue repeats the last block).
    EXPECT_TRUE(std::is_sorted(played.begin(), played.end()));
    EXPECT_LE(worstLag, static_cast<int>(CDirectSoundMgr::kQueueBlocks) + 1);
    // The queue is reached through the running test, so it is read before the stop below.
    const auto& queue = device->RunningLoopbackTest()->Playback().Blocks();
    EXPECT_LE(queue.SizeBlocks(), CDirectSoundMgr::kQueueBlocks);
    // With 10,000 blocks captured and none taken, the dropped count must be all of them except one
    // full queue.
    if (row.playbackTicks == 0) {
      // The stalled speaker kept only the newest blocks; once it plays, it plays those.
      EXPECT_EQ(static_cast<std::uint64_t>(log.captured.load()) - CDirectSoundMgr::kQueueBlocks, queue.DroppedBlocks());
      playbackClock.tick();
      // The first block out is the oldest one kept. With 10,000 captured, a queue of 4 would hold
      // 9,997 to 10,000 and play 9,997 first.
      EXPECT_EQ(std::vector<int>{log.captured.load() - static_cast<int>(CDirectSoundMgr::kQueueBlocks) + 1}, Played());
      // Blocks the speaker never needed are trimmed: the delay comes back to one block.
      for (int k = 0; k < 3 * OrvaAudioPlayback::LoopbackQueue::kTrimWindowPops; ++k) {
        captureClock.tick();
        playbackClock.tick();
      }
      // The capture tick comes first in each pair, so once the backlog is trimmed the last block
      // played is also the last one captured.
      EXPECT_EQ(log.captured.load(), Played().back());
    }
    device->StopAudioPlayLoopbackTest();
    EXPECT_EQ(0, OpenNow());
  }
}

// Indexes 0 to 9 are accepted whether or not a device is listed there, and one past the list opens
// the default device. Anything outside that range fails and opens neither side.
TEST_F(LoopbackTest, IndexesPickTableRowsAndTheDefaultDevice) {
  struct Case {
    const char* scenario;
    int captureIndex, playbackIndex;
    int result;
    const char* capture;
    const char* playback;
  };
  const Case cases[] = {
      {"Listed", 1, 1, 1, "mic-1", "spk-b"},
      {"CapturePastList", 5, 0, 1, "", "spk-a"},
      {"PlaybackPastList", 0, 9, 1, "mic-0", ""},
      {"TenthRow", 9, 0, 1, "mic-9", "spk-a"},  // with twelve microphones only ten are listed
      {"CaptureTooHigh", 10, 0, 0, nullptr, nullptr},
      {"CaptureNegative", -1, 0, 0, nullptr, nullptr},
      {"PlaybackTooHigh", 0, 10, 0, nullptr, nullptr},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.scenario);
    // The log is shared by the rows, so the ids opened by the previous row have to be removed.
    log.openedCapture.clear();
    log.openedPlayback.clear();
    // Row 9 exists only with at least ten microphones. The conversion to std::string makes this
    // compare text; two char pointers would compare addresses.
    auto device = MakeDevice(std::string(row.scenario) == "TenthRow" ? 12 : 2);
    EXPECT_EQ(row.result, device->StartAudioPlayLoopbackTest(row.captureIndex, row.playbackIndex));
    // A null capture id marks the rows whose start must fail.
    if (row.capture) {
      EXPECT_EQ(std::vector<std::string>{row.capture}, log.openedCapture);
      EXPECT_EQ(std::vector<std::string>{row.playback}, log.openedPlayback);
    } else {
      EXPECT_TRUE(log.openedCapture.empty() && log.openedPlayback.empty());
    }
  }
}

// Capture opens before playback. A failed capture therefore leaves playback untouched, while a
// failed playback has a running capture to undo.
TEST_F(LoopbackTest, SucceedsOnlyWhenBothSidesStart) {
  auto device = MakeDevice();
  log.failCapture = true;
  EXPECT_EQ(0, device->StartAudioPlayLoopbackTest(0, 0));
  EXPECT_TRUE(log.openedPlayback.empty()) << "no playback without a microphone";
  EXPECT_FALSE(device->LoopbackRunning());
  log.failCapture = false;
  log.failPlayback = true;
  EXPECT_EQ(0, device->StartAudioPlayLoopbackTest(0, 0));
  // The first attempt was refused before logging, so this one entry comes from the second attempt.
  EXPECT_EQ(1u, log.openedCapture.size());
  EXPECT_EQ(0, OpenNow()) << "the capture that did start is stopped again";
  EXPECT_FALSE(device->LoopbackRunning());
}

TEST_F(LoopbackTest, SecondStartReplacesTheFirstAndStopIsIdempotent) {
  auto device = MakeDevice();
  ASSERT_EQ(1, device->StartAudioPlayLoopbackTest(0, 0));
  ASSERT_EQ(1, device->StartAudioPlayLoopbackTest(1, 1));
  // openNow counts streams open at this moment, whereas the opened lists are a history. Two starts
  // open four streams in all, and the first pair must be closed again to leave 2.
  EXPECT_EQ(2, OpenNow()) << "only the second test's streams are open";
  EXPECT_EQ((std::vector<std::string>{"mic-0", "mic-1"}), log.openedCapture);
  device->StopAudioPlayLoopbackTest();
  // With nothing running, this second stop must leave the count at 0; a stream counted out twice
  // would make it negative.
  device->StopAudioPlayLoopbackTest();
  EXPECT_EQ(0, OpenNow());
  EXPECT_FALSE(device->LoopbackRunning());
}

// The devices tick on a thread of their own while the handle starts, restarts and is
// finally deleted with the test running (run under the thread sanitizer in CI).
TEST_F(LoopbackTest, DeletingTheHandleStopsARunningTest) {
  auto device = MakeDevice();
  std::atomic<bool> ticking{true};
  // Ticks without pause, so starts, restarts and the deletion can each fall in the middle of a
  // block.
  std::thread clocks([&] {
    while (ticking) {
      captureClock.tick();
      playbackClock.tick();
      std::this_thread::yield();
    }
  });
  // No stop in between: each start has to replace a test that is still running, switching between
  // the two microphones.
  for (int round = 0; round < 20; ++round) ASSERT_EQ(1, device->StartAudioPlayLoopbackTest(round % 2, 0));
  // The clock thread is still ticking here, so the streams must close while blocks are in flight.
  // Clearing the flag earlier would take that overlap away.
  device.reset();
  EXPECT_EQ(0, OpenNow());
  ticking = false;
  // The thread uses the fixture's clocks and the local flag, so it has to end before they are
  // destroyed.
  clocks.join();
}

}  // namespace
