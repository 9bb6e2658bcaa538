// The device-clock streams hand on exactly what their device did: every block the device
// delivered or asked for, at once, in order, each with its place in the device's sample
// count (sound an overrun lost and silence an underrun played counted in it); where no
// device drives them, silence on the steady clock, marked as put in, that keeps the count
// going; and a device lost mid-call is said once and opened again when it is back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <sys/types.h>
#include <vector>

#include "platform/audio/device_clock_capture.h"
#include "platform/audio/device_clock_playback.h"
#include "platform/audio/device_log.h"
#include "platform/audio/manual_clock_devices.h"
#include "platform/audio/real_time_priority.h"
#include "tests/platform/audio/block_counter.h"

namespace halvero::audio {
namespace {

using test::waitFor;

constexpr AudioStreamFormat kFormat{8000, 20};
constexpr std::int64_t kBlockSamples = 160;

// The time the streams read: the test moves it by hand.
struct FakeTime {
  std::atomic<std::int64_t> us{1000000};
  TimeSource source() {
    return [this] { return us.load(); };
  }
  void advanceMs(std::int64_t ms) { us += ms * 1000; }
};

// A device the test drives from its own thread, standing in for the device's thread. It
// opens only while `available`; a lost device is closed before it opens again.
template <typename Stream, typename Client>
class HandDevice : public Stream {
 public:
  bool open(const std::string&, const AudioStreamFormat&, Client& client) override {
    if (!available) return false;
    client_ = &client;
    ++opens;
    return true;
  }
  void close() override { ++closes; }
  std::int64_t latencyUs() const override { return 40000; }
  Client* client() const { return client_.load(); }

  std::atomic<bool> available{true};
  std::atomic<int> opens{0};
  std::atomic<int> closes{0};

 private:
  std::atomic<Client*> client_{nullptr};
};
using HandCapture = HandDevice<CaptureStream, CaptureSink>;
using HandPlayback = HandDevice<PlaybackStream, PlaybackSource>;

struct Placed {
  BlockPlace place;
  std::uint8_t first;  // the block's first byte
};

class PlaceRecorder : public CaptureSink, public PlaybackSource {
 public:
  void onCaptured(std::uint8_t*, int) override { ADD_FAILURE() << "a block without its place"; }
  void onPlayback(std::uint8_t*, int) override { ADD_FAILURE() << "a block without its place"; }
  void onCapturedAt(std::uint8_t* data, int, const BlockPlace& place) override { note(place, data[0]); }
  void onPlaybackAt(std::uint8_t* data, int lengthBytes, const BlockPlace& place) override {
    note(place, data[0]);
    std::fill(data, data + lengthBytes, static_cast<std::uint8_t>(filled_++));
  }
  std::vector<Placed> blocks() const {
    std::lock_guard lock(mutex_);
    return blocks_;
  }
  int putIn() const {
    const auto all = blocks();
    return static_cast<int>(std::count_if(all.begin(), all.end(), [](const Placed& b) { return b.place.sample == kSamplePutIn; }));
  }
  std::size_t size() const { return blocks().size(); }

 private:
  void note(const BlockPlace& place, std::uint8_t first) {
    std::lock_guard lock(mutex_);
    blocks_.push_back({place, first});
  }
  mutable std::mutex mutex_;
  std::vector<Placed> blocks_;
  int filled_ = 1;
};

// A burst from a device (a server that held our stream, then let it go) reaches the sink
// whole and in order, each block where the device's count puts it; a playback device that
// wants a burst of blocks gets them all from the source, in order.
TEST(DeviceClockStreams, ABurstIsHandedOnWholeAndInOrder) {
  ManualAudioClock clock;
  int made = 0;
  FakeTime time;
  DeviceClockCapture capture(std::make_unique<ManualClockCapture>(
                                 clock, [&](std::uint8_t* data, int length) { std::fill(data, data + length, ++made); }),
                             time.source());
  std::vector<std::uint8_t> played;
  DeviceClockPlayback playback(
      std::make_unique<ManualClockPlayback>(clock, [&](const std::uint8_t* data, int) { played.push_back(data[0]); }),
      time.source());
  PlaceRecorder sink, source;
  ASSERT_TRUE(capture.open("manual", kFormat, sink));
  ASSERT_TRUE(playback.open("manual", kFormat, source));
  ASSERT_TRUE(capture.deviceDrives() && playback.deviceDrives());
  constexpr int kBurst = 30;
  clock.tick(kBurst);
  capture.close();
  playback.close();

  const std::vector<Placed> captured = sink.blocks();
  ASSERT_EQ(static_cast<std::size_t>(kBurst), captured.size()) << "every block of the burst, no silence";
  for (int i = 0; i < kBurst; ++i) {
    EXPECT_EQ(i + 1, captured[i].first) << "block " << i;
    EXPECT_EQ(i * kBlockSamples, captured[i].place.sample) << "block " << i;
  }
  const std::vector<Placed> asked = source.blocks();
  ASSERT_EQ(static_cast<std::size_t>(kBurst), asked.size());
  EXPECT_EQ(kSampleNotCounted, asked[0].place.sample) << "nothing was written before the first block";
  for (int i = 1; i < kBurst; ++i) {
    EXPECT_EQ(i, asked[i].first) << "the block filled before is on entry";
    EXPECT_EQ((i - 1) * kBlockSamples, asked[i].place.sample) << "block " << i;
  }
  ASSERT_EQ(static_cast<std::size_t>(kBurst), played.size());
  for (int i = 0; i < kBurst; ++i) EXPECT_EQ(i + 1, played[i]) << "played in the order filled";
}

// Sound an overrun lost, or silence an underrun played, counts as the samples that fitted
// in the time it lasted, whole blocks or not; a thread woken late loses nothing.
TEST(DeviceClockStreams, SoundLostOrPlayedInAGapIsCountedInSamples) {
  struct Case {
    std::int64_t gapMs;
    std::int64_t samples;
  } cases[] = {{100, 800}, {30, 240}, {9, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gapMs);
    FakeTime time;
    auto capturing = std::make_unique<HandCapture>();
    HandCapture& mic = *capturing;
    DeviceClockCapture capture(std::move(capturing), time.source());
    auto playing = std::make_unique<HandPlayback>();
    HandPlayback& speaker = *playing;
    DeviceClockPlayback playback(std::move(playing), time.source());
    PlaceRecorder sink, source;
    ASSERT_TRUE(capture.open("hand", kFormat, sink));
    ASSERT_TRUE(playback.open("hand", kFormat, source));
    std::vector<std::uint8_t> block(320, 7);
    const auto oneBlock = [&] {
      time.advanceMs(20);
      mic.client()->onCaptured(block.data(), 320);
      speaker.client()->onPlayback(block.data(), 320);
    };
    for (int i = 0; i < 10; ++i) oneBlock();
    mic.client()->onCaptureLost();
    speaker.client()->onPlaybackGap();
    time.advanceMs(c.gapMs);
    oneBlock();
    capture.close();
    playback.close();
    const std::vector<Placed> captured = sink.blocks();
    ASSERT_EQ(11u, captured.size());
    EXPECT_EQ(10 * kBlockSamples + c.samples, captured[10].place.sample);
    // Placed in time by the samples counted, not by a late read.
    EXPECT_EQ(captured[9].place.timeUs + 20000 + c.samples * 125, captured[10].place.timeUs);
    const std::vector<Placed> heard = source.blocks();
    ASSERT_EQ(11u, heard.size());
    EXPECT_EQ(heard[9].place.sample + kBlockSamples + c.samples, heard[10].place.sample);
    EXPECT_EQ(0, sink.putIn() + source.putIn());
  }
}

std::vector<std::string> logged;
std::mutex loggedMutex;
void keepLog(const std::string& text) {
  std::lock_guard lock(loggedMutex);
  logged.push_back(text);
}
// Every line the device log says in this process, from its start.
[[maybe_unused]] const bool logKept = [] {
  setDeviceLogSink(keepLog);
  return true;
}();
int loggedContaining(const std::string& part) {
  std::lock_guard lock(loggedMutex);
  return static_cast<int>(std::count_if(logged.begin(), logged.end(),
                                        [&](const std::string& t) { return t.find(part) != std::string::npos; }));
}

// A device lost mid-call: said once, the call goes on with silence on the steady clock
// that keeps the sample count going, and the device is opened again once it is back, its
// blocks then handed on where the count has got to.
TEST(DeviceClockStreams, ALostDeviceIsSaidOncePacedAndOpenedAgainWhenBack) {
  auto capturing = std::make_unique<HandCapture>();
  HandCapture& mic = *capturing;
  DeviceClockCapture capture(std::move(capturing), steadyNowUs, std::chrono::milliseconds(5));
  PlaceRecorder sink;
  ASSERT_TRUE(capture.open("hand", kFormat, sink));
  std::vector<std::uint8_t> block(320, 7);
  for (int i = 0; i < 3; ++i) mic.client()->onCaptured(block.data(), 320);
  EXPECT_EQ(0, sink.putIn());

  mic.available = false;
  mic.client()->onDeviceLost();
  EXPECT_FALSE(capture.deviceDrives());
  mic.client()->onCaptured(block.data(), 320);  // a late block of the lost device goes nowhere
  ASSERT_TRUE(waitFor([&] { return sink.putIn() >= 5 && mic.closes >= 1; }));
  EXPECT_EQ(1, loggedContaining("capture device was lost"));

  mic.available = true;
  ASSERT_TRUE(waitFor([&] { return capture.deviceDrives(); }));
  EXPECT_EQ(2, mic.opens);
  const std::size_t before = sink.size();
  for (int i = 0; i < 3; ++i) mic.client()->onCaptured(block.data(), 320);
  capture.close();

  const std::vector<Placed> blocks = sink.blocks();
  ASSERT_EQ(before + 3, blocks.size()) << "the pacer stopped when the device came back";
  std::int64_t putIn = 0;
  for (std::size_t i = 3; i < before; ++i) {
    EXPECT_EQ(kSamplePutIn, blocks[i].place.sample);
    EXPECT_EQ(0, blocks[i].first) << "silence";
    ++putIn;
  }
  // The count went on through the silence: the device's next block stands after it.
  EXPECT_EQ((3 + putIn) * kBlockSamples, blocks[before].place.sample);
  EXPECT_EQ(blocks[before].place.sample + kBlockSamples, blocks[before + 1].place.sample);
  EXPECT_EQ(1, loggedContaining("capture device was lost")) << "said once";
}

// The playback side the same way: while the device is away the source is still asked
// (the channels keep draining), and the device, once back, is asked again.
TEST(DeviceClockStreams, ALostPlaybackDeviceKeepsTheSourceAskedUntilBack) {
  auto playing = std::make_unique<HandPlayback>();
  HandPlayback& speaker = *playing;
  DeviceClockPlayback playback(std::move(playing), steadyNowUs, std::chrono::milliseconds(5));
  PlaceRecorder source;
  ASSERT_TRUE(playback.open("hand", kFormat, source));
  std::vector<std::uint8_t> block(320, 0);
  for (int i = 0; i < 3; ++i) speaker.client()->onPlayback(block.data(), 320);
  speaker.available = false;
  speaker.client()->onDeviceLost();
  ASSERT_TRUE(waitFor([&] { return source.putIn() >= 5 && speaker.closes >= 1; }));
  speaker.available = true;
  ASSERT_TRUE(waitFor([&] { return speaker.opens == 2; }));
  // Back, the device asks as a device does, until the source hears from it again.
  ASSERT_TRUE(waitFor([&] {
    speaker.client()->onPlayback(block.data(), 320);
    return source.blocks().back().place.sample >= 0;
  }));
  playback.close();
  const std::vector<Placed> blocks = source.blocks();
  const std::size_t last = blocks.size() - 1;
  EXPECT_EQ(kSampleNotCounted, blocks[last - 1].place.sample) << "the device took nothing of ours before";
  EXPECT_GE(blocks[last].place.sample, (3 + 5 - 1) * kBlockSamples) << "after the silence";
}

// A playback device that drives but stops asking (a server holding our stream) is covered:
// the source keeps being asked at the block rate, its sound discarded, until the device
// asks again and has the stream back.
TEST(DeviceClockStreams, AStalledPlaybackDeviceIsCoveredUntilItAsksAgain) {
  auto playing = std::make_unique<HandPlayback>();
  HandPlayback& speaker = *playing;
  DeviceClockPlayback playback(std::move(playing));
  PlaceRecorder source;
  ASSERT_TRUE(playback.open("hand", kFormat, source));
  std::vector<std::uint8_t> block(320, 0);
  speaker.client()->onPlayback(block.data(), 320);
  ASSERT_TRUE(waitFor([&] { return source.putIn() >= 5; })) << "the source is asked while the device stalls";
  EXPECT_FALSE(playback.deviceDrives());
  ASSERT_TRUE(waitFor([&] {
    speaker.client()->onPlayback(block.data(), 320);
    return source.blocks().back().place.sample >= 0;
  }));
  // The device asks on, a few pacer periods long: the pacer made its last block before.
  const std::size_t back = source.size() - 1;
  ASSERT_TRUE(waitFor([&] {
    speaker.client()->onPlayback(block.data(), 320);
    return source.size() >= back + 10;
  }));
  EXPECT_EQ(0, speaker.closes) << "a stall is not a loss";
  playback.close();
  const std::vector<Placed> blocks = source.blocks();
  for (std::size_t i = back; i < blocks.size(); ++i) EXPECT_GE(blocks[i].place.sample, 0) << "block " << i;
}

// The threads of this process.
std::set<pid_t> threadIds() {
  std::set<pid_t> ids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ids.insert(static_cast<pid_t>(std::stol(task.path().filename().string())));
  return ids;
}

// The processor time the threads have used. A thread's CPU clock is reached through its id
// as the C library's pthread_getcpuclockid makes it (the kernel's per-thread scheduler
// clock); a thread that has ended counts nothing.
std::chrono::nanoseconds processorTime(const std::set<pid_t>& threads) {
  std::chrono::nanoseconds total{0};
  for (const pid_t tid : threads) {
    const auto clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6);
    timespec used{};
    if (::clock_gettime(clock, &used) == 0) total += std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
  }
  return total;
}

// A source whose first block takes 300 ms: the machine paused the device's thread in it.
class SlowFirstBlock : public PlaybackSource {
 public:
  void onPlayback(std::uint8_t*, int) override {}
  void onPlaybackAt(std::uint8_t*, int, const BlockPlace&) override {
    if (blocks_++ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }

 private:
  std::atomic<int> blocks_{0};
};

// A playback device sitting in one block far past the stall limit holds the pacer off (the
// two never call the source at once); the pacer, in the real-time class beside that very
// thread, sleeps meanwhile rather than spin: near no processor time, where a spinning one
// takes most of a core for the 200 ms past the limit.
TEST(DeviceClockStreams, ThePacerSleepsWhileTheDeviceSitsInOneBlock) {
  const std::set<pid_t> before = threadIds();
  auto playing = std::make_unique<HandPlayback>();
  HandPlayback& speaker = *playing;
  DeviceClockPlayback playback(std::move(playing));
  SlowFirstBlock source;
  ASSERT_TRUE(playback.open("hand", kFormat, source));
  std::set<pid_t> keeping;  // the pacer and the keeper
  for (const pid_t tid : threadIds()) {
    if (!before.count(tid)) keeping.insert(tid);
  }
  ASSERT_EQ(2u, keeping.size());
  const std::chrono::nanoseconds usedBefore = processorTime(keeping);
  std::vector<std::uint8_t> block(320, 0);
  std::thread([&] { speaker.client()->onPlayback(block.data(), 320); }).join();
  const std::chrono::nanoseconds used = processorTime(keeping) - usedBefore;
  playback.close();
  EXPECT_LT(used, std::chrono::milliseconds(30)) << "the pacer spun while the device was in its block";
}

// Devices by name, as a machine has them: only those present open.
class NamedCapture : public CaptureStream {
 public:
  bool open(const std::string& id, const AudioStreamFormat&, CaptureSink& sink) override {
    std::lock_guard lock(mutex_);
    if (present_.find(id) == std::string::npos) return false;
    sink_ = &sink;
    opened_ = id;
    return true;
  }
  void close() override {}
  void setPresent(const std::string& names) {
    std::lock_guard lock(mutex_);
    present_ = names;
  }
  std::string opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  CaptureSink* sink() const {
    std::lock_guard lock(mutex_);
    return sink_;
  }

 private:
  mutable std::mutex mutex_;
  std::string present_ = "[usb][builtin]";
  std::string opened_;
  CaptureSink* sink_ = nullptr;
};

// A lost device that was the system's default gives way to the default of the moment; one
// the user chose is waited for.
TEST(DeviceClockStreams, ALostDefaultDeviceGivesWayToTheDefaultNow) {
  struct Case {
    const char* defaultAtOpen;
    const char* expected;  // opened again with the usb device gone
  } cases[] = {{"[usb]", "[builtin]"}, {"[builtin]", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.defaultAtOpen);
    std::mutex defaultMutex;
    std::string defaultNow = c.defaultAtOpen;
    auto owned = std::make_unique<NamedCapture>();
    NamedCapture& mic = *owned;
    DeviceClockCapture capture(std::move(owned), steadyNowUs, std::chrono::milliseconds(5), [&] {
      std::lock_guard lock(defaultMutex);
      return defaultNow;
    });
    PlaceRecorder sink;
    ASSERT_TRUE(capture.open("[usb]", kFormat, sink));
    ASSERT_TRUE(capture.deviceDrives());
    mic.setPresent("[builtin]");
    {
      std::lock_guard lock(defaultMutex);
      defaultNow = "[builtin]";
    }
    mic.sink()->onDeviceLost();
    if (*c.expected != 0) {
      ASSERT_TRUE(waitFor([&] { return capture.deviceDrives(); }));
      EXPECT_EQ(c.expected, mic.opened());
    } else {
      ASSERT_TRUE(waitFor([&] { return sink.putIn() >= 5; }));
      EXPECT_FALSE(capture.deviceDrives()) << "waits for the device the user chose";
      mic.setPresent("[usb][builtin]");
      ASSERT_TRUE(waitFor([&] { return capture.deviceDrives(); }));
      EXPECT_EQ("[usb]", mic.opened());
    }
    capture.close();
  }
}

// No usable device: calls still run, on silence at the block rate, and the log says so.
TEST(DeviceClockStreams, NoDeviceRunsOnSilence) {
  DeviceClockCapture capture(std::make_unique<HandCapture>());
  PlaceRecorder sink;
  ASSERT_TRUE(capture.open("", kFormat, sink));
  EXPECT_FALSE(capture.deviceDrives());
  ASSERT_TRUE(waitFor([&] { return sink.putIn() >= 3; }));
  capture.close();
  EXPECT_EQ(1, loggedContaining("no usable capture device"));
}

// A device that did not open when the call began (unplugged, busy, or none at all) is
// tried again as a lost one is, in both directions: the call runs on silence meanwhile,
// the log says so once, and the device drives once it opens. With none at the start the
// default device of the moment is taken when one appears.
TEST(DeviceClockStreams, ADeviceThatDidNotOpenIsTriedAgain) {
  struct Case {
    const char* name;
    const char* chosen;  // "" for no device at the start
    const char* capturePart;  // of what the log says
    const char* playbackPart;
  } cases[] = {{"chosen", "hand", "capture device \"hand\" does not open", "playback device \"hand\" does not open"},
               {"none", "", "no usable capture device", "no usable playback device"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> plugged{false};
    const DefaultDevice defaultNow = [&] { return std::string(plugged ? "hand" : ""); };
    auto capturing = std::make_unique<HandCapture>();
    HandCapture& mic = *capturing;
    mic.available = false;
    DeviceClockCapture capture(std::move(capturing), steadyNowUs, std::chrono::milliseconds(5), defaultNow);
    auto playing = std::make_unique<HandPlayback>();
    HandPlayback& speaker = *playing;
    speaker.available = false;
    DeviceClockPlayback playback(std::move(playing), steadyNowUs, std::chrono::milliseconds(5), defaultNow);
    PlaceRecorder sink, source;
    ASSERT_TRUE(capture.open(c.chosen, kFormat, sink));
    ASSERT_TRUE(playback.open(c.chosen, kFormat, source));
    ASSERT_TRUE(waitFor([&] { return sink.putIn() >= 3 && source.putIn() >= 3; })) << "silence meanwhile";
    EXPECT_FALSE(capture.deviceDrives());
    EXPECT_FALSE(playback.deviceDrives());

    mic.available = speaker.available = plugged = true;
    ASSERT_TRUE(waitFor([&] { return capture.deviceDrives() && playback.deviceDrives(); })) << "not tried again";
    std::vector<std::uint8_t> block(320, 7);
    const std::size_t before = sink.size();
    mic.client()->onCaptured(block.data(), 320);
    capture.close();
    playback.close();
    const std::vector<Placed> blocks = sink.blocks();
    ASSERT_EQ(before + 1, blocks.size());
    EXPECT_EQ(7, blocks.back().first) << "the device's block reaches the sink";
    EXPECT_GE(blocks.back().place.sample, 3 * kBlockSamples) << "after the silence";
    EXPECT_EQ(1, mic.opens);
    EXPECT_EQ(1, speaker.opens);
    EXPECT_EQ(1, loggedContaining(c.capturePart));
    EXPECT_EQ(1, loggedContaining(c.playbackPart));
  }
}

// A device thread asks for the real-time class; where that is refused (no right to it)
// the log says so, once however many threads ask (the pacers of the tests before too).
TEST(RealTimePriority, ARefusalIsSaidOnce) {
  bool granted[2] = {false, false};
  int policy[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    std::thread([&, i] {
      granted[i] = askRealTimePriority();
      sched_param param{};
      pthread_getschedparam(pthread_self(), &policy[i], &param);
    }).join();
  }
  for (int i = 0; i < 2; ++i) EXPECT_EQ(granted[i], policy[i] == SCHED_RR);
  EXPECT_EQ(granted[0] ? 0 : 1, loggedContaining("without the real-time class"));
}

}  // namespace
}  // namespace halvero::audio
