// The device streams on real backends (ALSA "null", a private PulseAudio daemon with null
// devices) and on the test devices (manual clock, WAV file source, null sink).
#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>
#include <csignal>
#include <filesystem>
#include <future>
#include <memory>

#include "platform/audio/alsa_pcm_capture.h"
#include "platform/audio/alsa_pcm_playback.h"
#include "platform/audio/audio_device_enumerator.h"
#include "platform/audio/device_clock_capture.h"
#include "platform/audio/device_clock_playback.h"
#include "platform/audio/file_source_capture.h"
#include "platform/audio/fragment_blocks.h"
#include "platform/audio/manual_clock_devices.h"
#include "platform/audio/pulse_capture.h"
#include "platform/audio/pulse_playback.h"
#include "platform/audio/pulse_stream.h"
#include "support/no_sound_server.h"
#include "support/pulse_test_server.h"
#include "tests/platform/audio/block_counter.h"
#include "tests/platform/audio/wav_bytes.h"

namespace halvero::audio {
namespace {

using test::BlockCounter;
using test::waitFor;

constexpr AudioStreamFormat kEngineFormat{8000, 20};

// Opens, lets a few blocks flow, closes, and checks that nothing arrives afterwards.
template <typename Stream, typename... Args>
void runBlocks(Stream& stream, const std::string& id, int blocks) {
  BlockCounter counter;
  ASSERT_TRUE(stream.open(id, kEngineFormat, counter));
  EXPECT_TRUE(waitFor([&] { return counter.blocks() >= blocks; }));
  stream.close();
  counter.closed();
  EXPECT_EQ(320, counter.lastLength());
  // A second close is harmless.
  stream.close();
  EXPECT_FALSE(counter.calledAfterClose());
}

TEST(AlsaPcm, NullDeviceCapturesAndPlaysBlocks) {
  AlsaPcmCapture capture;
  runBlocks(capture, "null", 5);
  AlsaPcmPlayback playback;
  runBlocks(playback, "null", 5);
}

TEST(AlsaPcm, UnknownDeviceOrFormatFailsCleanly) {
  BlockCounter counter;
  AlsaPcmCapture capture;
  EXPECT_FALSE(capture.open("halvero_no_such_pcm", kEngineFormat, counter));
  EXPECT_FALSE(capture.open("null", AudioStreamFormat{8000, 0}, counter));
  AlsaPcmPlayback playback;
  EXPECT_FALSE(playback.open("", kEngineFormat, counter));
  EXPECT_EQ(0, counter.blocks());
}

TEST(AlsaPcm, ReopenCyclesWhileBlocksFlow) {
  AlsaPcmCapture capture;
  AlsaPcmPlayback playback;
  for (int cycle = 0; cycle < 5; ++cycle) {
    BlockCounter in, out;
    ASSERT_TRUE(capture.open("null", kEngineFormat, in));
    ASSERT_TRUE(playback.open("null", kEngineFormat, out));
    EXPECT_TRUE(waitFor([&] { return in.blocks() > 0 && out.blocks() > 0; }));
    capture.close();
    playback.close();
    in.closed();
    out.closed();
    EXPECT_FALSE(in.calledAfterClose() || out.calledAfterClose());
  }
}

class PulseStreams : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.start()) << server_.error(); }
  test::PulseTestServer server_;
};

TEST_F(PulseStreams, ListsTheServersNullDevicesWithoutMonitors) {
  AudioDeviceEnumerator devices;
  ASSERT_EQ(AudioBackendKind::pulseAudio, devices.kind());
  auto sources = devices.devices(AudioDirection::capture);
  ASSERT_EQ(1u, sources.size());
  EXPECT_EQ(test::PulseTestServer::kSourceName, sources[0].backendId);
  auto sinks = devices.devices(AudioDirection::playback);
  ASSERT_EQ(1u, sinks.size());
  EXPECT_EQ(test::PulseTestServer::kSinkName, sinks[0].backendId);
}

TEST_F(PulseStreams, CapturesAndPlaysOnNullDevices) {
  PulseCapture capture;
  BlockCounter captured;
  ASSERT_TRUE(capture.open(test::PulseTestServer::kSourceName, kEngineFormat, captured));
  EXPECT_TRUE(waitFor([&] { return captured.blocks() >= 10; }));
  std::printf("PulseAudio null source capture latency: %.1f ms\n", capture.latencyUs() / 1000.0);
  capture.close();
  captured.closed();
  EXPECT_FALSE(captured.calledAfterClose());
  PulsePlayback playback;
  BlockCounter counter;
  ASSERT_TRUE(playback.open(test::PulseTestServer::kSinkName, kEngineFormat, counter));
  EXPECT_TRUE(waitFor([&] { return counter.blocks() >= 10 && playback.latencyUs() > 0; }));
  // Kept a couple of blocks ahead of the play position, not a long queue: what is queued
  // when the source is asked is the blocks ahead and the sink's own latency.
  std::printf("PulseAudio null sink playback latency: %.1f ms\n", playback.latencyUs() / 1000.0);
  EXPECT_LE(playback.latencyUs(), (kPulsePlaybackAheadBlocks + 2) * kEngineFormat.blockUs());
  playback.close();
  counter.closed();
  EXPECT_FALSE(counter.calledAfterClose());
}

// A server that stops answering (here: stopped outright) must not hold up a stream's
// owner: the stream's thread waits for the server a block at a time, so close() returns
// while the server is still stopped. Capture and playback alike.
template <typename Stream>
void closeWhileStalled(test::PulseTestServer& server, const char* device) {
  Stream stream;
  BlockCounter counter;
  ASSERT_TRUE(stream.open(device, kEngineFormat, counter));
  ASSERT_TRUE(waitFor([&] { return counter.blocks() >= 10; }));
  ASSERT_EQ(0, ::kill(server.pid(), SIGSTOP));
  // What the server had buffered is used up within a few blocks; then nothing more moves.
  int before = -1;
  EXPECT_TRUE(waitFor([&] {
    const int now = counter.blocks();
    const bool still = now == before;
    before = now;
    if (!still) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return still;
  }));
  auto closing = std::async(std::launch::async, [&] { stream.close(); });
  const bool closed = closing.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  ::kill(server.pid(), SIGCONT);
  EXPECT_TRUE(closed) << "close() waited for the stalled server";
}

TEST_F(PulseStreams, PlaybackClosesWhileTheServerIsStalled) {
  closeWhileStalled<PulsePlayback>(server_, test::PulseTestServer::kSinkName);
}

TEST_F(PulseStreams, CaptureClosesWhileTheServerIsStalled) {
  closeWhileStalled<PulseCapture>(server_, test::PulseTestServer::kSourceName);
}

// A capture stream's fragments come in whatever lengths the server chooses: the blocks
// handed on are exactly a block long, a fragment's tail starts the next block, and a hole
// is silence of its length (sound the server lost still counts as time).
TEST(FragmentBlocks, WholeBlocksFromAnyFragmentsWithHolesAsSilence) {
  FragmentBlocks gather;
  gather.reset(4);
  std::vector<std::vector<std::uint8_t>> blocks;
  auto onBlock = [&](std::uint8_t* block, std::size_t bytes) { blocks.emplace_back(block, block + bytes); };
  const std::uint8_t a[] = {1, 2, 3, 4, 5, 6};
  gather.add(a, sizeof a, onBlock);  // one block, two bytes carried
  EXPECT_EQ(1u, blocks.size());
  EXPECT_EQ(2u, gather.pendingBytes());
  gather.add(nullptr, 3, onBlock);  // a hole: completes the carried block, one byte over
  const std::uint8_t b[] = {7, 8, 9};
  gather.add(b, sizeof b, onBlock);
  gather.add(nullptr, 8, onBlock);  // two blocks of silence
  using Bytes = std::vector<std::uint8_t>;
  EXPECT_EQ((std::vector<Bytes>{{1, 2, 3, 4}, {5, 6, 0, 0}, {0, 7, 8, 9}, {0, 0, 0, 0}, {0, 0, 0, 0}}), blocks);
  EXPECT_EQ(0u, gather.pendingBytes());
}

// A capture thread held up on a busy machine loses nothing in the server: the held stretch
// comes afterwards, whole (a drop in the server would shift the stream unseen). A counter (1000,
// 1001, ...) is played into a null sink at the engine's format, a second ahead of the play
// position so that the writer cannot underrun, and captured from the sink's monitor: the
// count runs on without a step across the stall.
TEST(PulseCaptureHeldUp, HalfASecondHeldUpLosesNothing) {
  test::PulseTestServer server;
  ASSERT_TRUE(server.start(10000, {"module-null-sink sink_name=halvero_test_counter rate=8000 channels=1 format=s16le"}))
      << server.error();
  pa_sample_spec spec{PA_SAMPLE_S16LE, 8000, 1};
  pa_buffer_attr attr{static_cast<uint32_t>(-1), 16000, static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                      static_cast<uint32_t>(-1)};
  int error = 0;
  pa_simple* writer = pa_simple_new(nullptr, "counter", PA_STREAM_PLAYBACK, "halvero_test_counter", "counter",
                                    &spec, nullptr, &attr, &error);
  ASSERT_NE(nullptr, writer) << pa_strerror(error);
  std::atomic<bool> stop{false};
  std::thread writing([&] {
    std::int16_t block[160];
    int n = 0;
    while (!stop) {
      for (auto& v : block) v = static_cast<std::int16_t>(1000 + n++ % 30000);
      if (pa_simple_write(writer, block, sizeof block, nullptr) < 0) return;
    }
  });

  class HeldOnce : public CaptureSink {
   public:
    void onCaptured(std::uint8_t* data, int lengthBytes) override {
      std::lock_guard lock(mutex_);
      for (int i = 0; i + 1 < lengthBytes; i += 2) {
        std::int16_t v;
        std::memcpy(&v, data + i, 2);
        if (v != 0 || !samples_.empty()) samples_.push_back(v);
      }
      // The stall under test: once the count has begun, the thread is kept away 600 ms.
      if (!samples_.empty() && !held_) {
        held_ = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
      }
    }
    std::vector<std::int16_t> samples() {
      std::lock_guard lock(mutex_);
      return samples_;
    }

   private:
    bool held_ = false;
    std::mutex mutex_;
    std::vector<std::int16_t> samples_;
  };
  HeldOnce sink;
  // On the device's clock all the way: the burst after the stall reaches the sink whole.
  DeviceClockCapture capture(std::make_unique<PulseCapture>());
  ASSERT_TRUE(capture.open("halvero_test_counter.monitor", kEngineFormat, sink));
  // 1.5 s of the count: the stalled 600 ms and more than a second after it.
  EXPECT_TRUE(waitFor([&] { return sink.samples().size() >= 12000; }, 15000));
  capture.close();
  stop = true;
  writing.join();
  pa_simple_free(writer);
  const std::vector<std::int16_t> x = sink.samples();
  ASSERT_GE(x.size(), 12000u);
  size_t steps = 0;
  for (size_t n = 1; n < 12000; ++n) {
    const int expected = x[n - 1] == 30999 ? 1000 : x[n - 1] + 1;
    if (x[n] != expected) ++steps;
  }
  EXPECT_EQ(0u, steps) << "samples lost across the 600 ms held up";
}

// A server that goes away ends the stream's thread, which says so once (onDeviceLost)
// and calls nothing after it; close() still returns. Capture and playback alike.
template <typename Stream>
void serverLossEndsTheThread(test::PulseTestServer& server, const char* device) {
  BlockCounter counter;
  Stream stream;
  EXPECT_FALSE(stream.open("halvero_no_such_device", kEngineFormat, counter));
  ASSERT_TRUE(stream.open(device, kEngineFormat, counter));
  EXPECT_TRUE(waitFor([&] { return counter.blocks() > 0; }));
  EXPECT_EQ(0, counter.devicesLost());
  server.stop();
  ASSERT_TRUE(waitFor([&] { return counter.devicesLost() > 0; }));
  counter.closed();  // the thread has ended: nothing may come now
  stream.close();
  EXPECT_EQ(1, counter.devicesLost());
  EXPECT_FALSE(counter.calledAfterClose());
}

TEST_F(PulseStreams, UnknownDeviceFailsAndServerLossEndsTheCaptureThread) {
  serverLossEndsTheThread<PulseCapture>(server_, test::PulseTestServer::kSourceName);
}

TEST_F(PulseStreams, UnknownDeviceFailsAndServerLossEndsThePlaybackThread) {
  serverLossEndsTheThread<PulsePlayback>(server_, test::PulseTestServer::kSinkName);
}

// A headset unplugged mid-call (its source and sink unloaded from the server) and plugged
// in again: the device-clock streams go on with silence on the steady clock, then open it
// again by its name and run on it. pactl: the command that reaches the daemon.
constexpr const char* kHeadsetSource = "module-null-source source_name=halvero_test_headset_mic";
constexpr const char* kHeadsetSink = "module-null-sink sink_name=halvero_test_headset";

template <typename CaptureStream, typename PlaybackStream>
void unplugAndPlugBack(const std::string& microphone, const std::string& speaker, const std::string& pactl) {
  DeviceClockCapture capture(std::make_unique<CaptureStream>(), steadyNowUs, std::chrono::milliseconds(50));
  DeviceClockPlayback playback(std::make_unique<PlaybackStream>(), steadyNowUs, std::chrono::milliseconds(50));
  BlockCounter in, out;
  ASSERT_TRUE(capture.open(microphone, kEngineFormat, in));
  ASSERT_TRUE(playback.open(speaker, kEngineFormat, out));
  // A null sink holds a new stream for its first two seconds (covered meanwhile).
  ASSERT_TRUE(waitFor([&] { return capture.deviceDrives() && playback.deviceDrives() && in.blocks() > 5; }, 15000));
  // Every null device goes (the test daemon's own too): pactl unloads a module by name.
  ASSERT_EQ(0, std::system((pactl + " unload-module module-null-source && " + pactl + " unload-module module-null-sink").c_str()));
  ASSERT_TRUE(waitFor([&] { return !capture.deviceDrives() && !playback.deviceDrives(); }));
  const int inBefore = in.blocks(), outBefore = out.blocks();
  EXPECT_TRUE(waitFor([&] { return in.blocks() > inBefore + 5 && out.blocks() > outBefore + 5; }))
      << "the call keeps its timing on silence";
  ASSERT_EQ(0, std::system((pactl + " load-module " + kHeadsetSource + " >/dev/null && " + pactl + " load-module " +
                            kHeadsetSink + " >/dev/null").c_str()));
  EXPECT_TRUE(waitFor([&] { return capture.deviceDrives() && playback.deviceDrives(); }, 15000));
  capture.close();
  playback.close();
  in.closed();
  out.closed();
  EXPECT_FALSE(in.calledAfterClose() || out.calledAfterClose());
}

TEST(DeviceClockOnPulse, AnUnpluggedDeviceIsOpenedAgainWhenItIsBack) {
  test::PulseTestServer server;
  ASSERT_TRUE(server.start(10000, {kHeadsetSource, kHeadsetSink})) << server.error();
  unplugAndPlugBack<PulseCapture, PulsePlayback>("halvero_test_headset_mic", "halvero_test_headset", "pactl");
}

// The same on the ALSA family: the headset behind ALSA's pulse plugin, whose transfers
// fail for good when its devices go.
TEST(DeviceClockOnAlsa, AnUnpluggedDeviceIsOpenedAgainWhenItIsBack) {
  test::PulseTestServer server;
  ASSERT_TRUE(server.start(10000, {kHeadsetSource, kHeadsetSink})) << server.error();
  const std::string address = std::getenv("PULSE_SERVER");
  const auto pcm = [&](const char* name, const char* device) {
    return std::string("pcm.") + name + " {\n  type pulse\n  server \"" + address + "\"\n  device \"" + device + "\"\n}\n";
  };
  test::NoSoundServer alsa(pcm("halvero_headset_mic", "halvero_test_headset_mic") +
                           pcm("halvero_headset", "halvero_test_headset"));
  // pactl reaches the daemon through PULSE_SERVER, which the ALSA configuration hid.
  unplugAndPlugBack<AlsaPcmCapture, AlsaPcmPlayback>("halvero_headset_mic", "halvero_headset",
                                                     "PULSE_SERVER='" + address + "' pactl");
}

TEST(ManualClockDevices, EachTickHandlesOneBlockPerOpenDevice) {
  ManualAudioClock clock;
  int generated = 0;
  ManualClockCapture capture(clock, [&](uint8_t* data, int length) {
    std::fill(data, data + length, static_cast<uint8_t>(++generated));
  });
  std::vector<uint8_t> heard;
  ManualClockPlayback playback(clock, [&](const uint8_t* data, int) { heard.push_back(data[0]); });
  BlockCounter in, out;
  ASSERT_TRUE(capture.open("", kEngineFormat, in));
  ASSERT_TRUE(playback.open("", kEngineFormat, out));
  clock.tick(3);
  EXPECT_EQ(3, in.blocks());
  EXPECT_EQ(3, in.last()[0]);
  EXPECT_EQ(3, out.blocks());
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0}), heard);  // the source writes byte i = i
  capture.close();
  clock.tick();
  EXPECT_EQ(3, in.blocks());
  EXPECT_EQ(4, out.blocks());
}

TEST(FileSourceAndNullSink, LoopTheFileAndAskForBlocksInRealTime) {
  std::vector<int16_t> samples(100, 0);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i + 1);
  const std::string path = std::filesystem::temp_directory_path() /
                           ("halvero_source_" + std::to_string(::getpid()) + ".wav");
  auto bytes = test::WavBytes().pcm(samples).build();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);

  FileSourceCapture source;
  BlockCounter in;
  ASSERT_TRUE(source.open(path, kEngineFormat, in));
  ASSERT_TRUE(waitFor([&] { return in.blocks() >= 2; }));
  source.close();
  in.closed();
  // 100 samples of file, then the file again from its first sample; the next block goes
  // on where the first ended (sample 61).
  const auto first = in.first();
  ASSERT_EQ(320u, first.size());
  EXPECT_EQ(1, first[0]);
  EXPECT_EQ(100, first[198]);
  EXPECT_EQ(1, first[200]);
  EXPECT_EQ(60, first[318]);
  EXPECT_FALSE(source.open("/nonexistent/halvero.wav", kEngineFormat, in));
  std::filesystem::remove(path);

  NullSinkPlayback sink;
  runBlocks(sink, "", 3);
}

}  // namespace
}  // namespace halvero::audio
