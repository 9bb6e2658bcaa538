// The device-rate streams: the engine's 8 kHz blocks go through a device at its own rate
// and back unchanged in level, pitch and time, joined without a step at any block's edge,
// the same in every call; every call of the device reaches the engine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/audio/resampling_capture.h"
#include "platform/audio/resampling_playback.h"

namespace halvero::audio {
namespace {

constexpr AudioStreamFormat kEngine{8000, 20};
constexpr int kEngineBlock = 160;
constexpr double kPi = 3.14159265358979323846;

// Devices the test drives by hand; each refuses every rate but the ones it takes.
class HandCapture : public CaptureStream {
 public:
  bool open(const std::string&, const AudioStreamFormat& format, CaptureSink& sink) override {
    if (format.sampleRateHz != takesHz && format.sampleRateHz != kEngine.sampleRateHz) return false;
    format_ = format;
    sink_ = &sink;
    return true;
  }
  void close() override { sink_ = nullptr; }
  std::int64_t latencyUs() const override { return 10000; }
  int takesHz = 48000;
  AudioStreamFormat format_;
  CaptureSink* sink_ = nullptr;
};

class HandPlayback : public PlaybackStream {
 public:
  bool open(const std::string&, const AudioStreamFormat& format, PlaybackSource& source) override {
    if (format.sampleRateHz != takesHz && format.sampleRateHz != kEngine.sampleRateHz) return false;
    format_ = format;
    source_ = &source;
    return true;
  }
  void close() override { source_ = nullptr; }
  std::int64_t latencyUs() const override { return 30000; }
  int takesHz = 48000;
  AudioStreamFormat format_;
  PlaybackSource* source_ = nullptr;
};

// The engine's ends: a tone to play, and everything captured (with each block's place).
class Engine : public CaptureSink, public PlaybackSource {
 public:
  explicit Engine(double toneHz = 440) : toneHz_(toneHz) {}
  void onPlayback(std::uint8_t* data, int lengthBytes) override {
    for (int i = 0; i < lengthBytes / 2; ++i) {
      const auto v = static_cast<std::int16_t>(std::lround(10000 * std::sin(2 * kPi * toneHz_ * double(played_++) / 8000)));
      std::memcpy(data + 2 * i, &v, 2);
    }
    ++asked;
  }
  void onPlaybackAt(std::uint8_t* data, int lengthBytes, const BlockPlace& heard) override {
    heardPlaces.push_back(heard);
    onPlayback(data, lengthBytes);
  }
  void onCaptured(std::uint8_t* data, int lengthBytes) override {
    ASSERT_EQ(lengthBytes, 2 * kEngineBlock);
    const auto* samples = reinterpret_cast<const std::int16_t*>(data);
    captured.insert(captured.end(), samples, samples + kEngineBlock);
  }
  void onCapturedAt(std::uint8_t* data, int lengthBytes, const BlockPlace& place) override {
    capturedPlaces.push_back(place);
    onCaptured(data, lengthBytes);
  }
  void onCaptureLost() override { ++calls; }
  void onPlaybackGap() override { ++calls; }
  void onDeviceLost() override { ++calls; }

  int asked = 0;
  int calls = 0;
  std::vector<std::int16_t> captured;
  std::vector<BlockPlace> capturedPlaces, heardPlaces;

 private:
  double toneHz_;
  std::int64_t played_ = 0;
};

// The engine's tone played through a device at deviceHz whose every block is captured
// again, for deviceBlocks blocks of the device.
std::vector<std::int16_t> roundTrip(int deviceHz, int deviceBlocks, Engine& engine) {
  auto playDevice = std::make_unique<HandPlayback>();
  auto captureDevice = std::make_unique<HandCapture>();
  HandPlayback& speaker = *playDevice;
  HandCapture& microphone = *captureDevice;
  speaker.takesHz = microphone.takesHz = deviceHz;
  ResamplingPlayback playback(std::move(playDevice), [&](const std::string&) { return deviceHz; });
  ResamplingCapture capture(std::move(captureDevice), [&](const std::string&) { return deviceHz; });
  EXPECT_TRUE(playback.open("", kEngine, engine));
  EXPECT_TRUE(capture.open("", kEngine, engine));
  EXPECT_EQ(speaker.format_.sampleRateHz, deviceHz);
  EXPECT_EQ(microphone.format_.sampleRateHz, deviceHz);
  std::vector<std::uint8_t> block(static_cast<std::size_t>(speaker.format_.blockBytes()));
  for (int i = 0; i < deviceBlocks; ++i) {
    speaker.source_->onPlayback(block.data(), static_cast<int>(block.size()));
    microphone.sink_->onCaptured(block.data(), static_cast<int>(block.size()));
  }
  return engine.captured;
}

struct ToneFit {
  double levelDb;     // the fitted tone's level against the one played
  double residualDb;  // the largest step off the tone, against its amplitude
};

// Fits a sine of the played frequency to samples [from, end) and measures what is left.
ToneFit fitTone(const std::vector<std::int16_t>& x, std::size_t from, double toneHz) {
  double sc = 0, cc = 0, ss = 0, ys = 0, yc = 0;
  for (std::size_t n = from; n < x.size(); ++n) {
    const double s = std::sin(2 * kPi * toneHz * double(n) / 8000), c = std::cos(2 * kPi * toneHz * double(n) / 8000);
    ss += s * s, cc += c * c, sc += s * c, ys += x[n] * s, yc += x[n] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  double worst = 0;
  for (std::size_t n = from; n < x.size(); ++n) {
    const double fitted = a * std::sin(2 * kPi * toneHz * double(n) / 8000) + b * std::cos(2 * kPi * toneHz * double(n) / 8000);
    worst = std::max(worst, std::abs(x[n] - fitted));
  }
  const double amplitude = std::hypot(a, b);
  return {20 * std::log10(amplitude / 10000), 20 * std::log10(worst / amplitude + 1e-9)};
}

struct RateCase {
  const char* name;
  int deviceHz;
};

class DeviceRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(DeviceRate, ToneKeepsLevelPitchAndTimeAcrossBlockEdges) {
  const RateCase& c = GetParam();
  for (const double toneHz : {440.0, 3000.0}) {
    Engine engine(toneHz);
    // 1 s of the device's blocks.
    const std::vector<std::int16_t> out = roundTrip(c.deviceHz, 50, engine);
    // Blocks keep time: as many of the engine's as fill the device's second, give or
    // take the one the converters' delay holds back.
    const double deviceSeconds = 50.0 * (c.deviceHz / 1000 * kEngine.blockMs) / c.deviceHz;
    EXPECT_NEAR(double(out.size()) / kEngineBlock, 50 * deviceSeconds, 1.0) << toneHz << " Hz";
    EXPECT_NEAR(engine.asked, 50 * deviceSeconds, 1.0) << toneHz << " Hz";
    ASSERT_GT(out.size(), 2000u);
    // After the filters have filled: the tone alone, at its level, with no step anywhere.
    const ToneFit fit = fitTone(out, 400, toneHz);
    EXPECT_NEAR(fit.levelDb, 0.0, 0.5) << toneHz << " Hz";
    EXPECT_LT(fit.residualDb, -40.0) << toneHz << " Hz";
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, DeviceRate,
                         ::testing::Values(RateCase{"Device48k", 48000}, RateCase{"Device44k1", 44100},
                                           RateCase{"Device16k", 16000}, RateCase{"SameRate", 8000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ResamplingStreams, EveryOpenConvertsTheSame) {
  // A converter that kept its state from the call before would move the echo path.
  Engine first, second;
  const std::vector<std::int16_t> a = roundTrip(48000, 20, first);
  auto playDevice = std::make_unique<HandPlayback>();
  auto captureDevice = std::make_unique<HandCapture>();
  HandPlayback& speaker = *playDevice;
  HandCapture& microphone = *captureDevice;
  ResamplingPlayback playback(std::move(playDevice), [](const std::string&) { return 48000; });
  ResamplingCapture capture(std::move(captureDevice), [](const std::string&) { return 48000; });
  std::vector<std::uint8_t> block(1920);
  for (int call = 0; call < 2; ++call) {
    Engine engine;
    ASSERT_TRUE(playback.open("", kEngine, engine));
    ASSERT_TRUE(capture.open("", kEngine, engine));
    for (int i = 0; i < 20 + 7 * call; ++i) {
      speaker.source_->onPlayback(block.data(), 1920);
      microphone.sink_->onCaptured(block.data(), 1920);
    }
    engine.captured.resize(a.size());
    EXPECT_EQ(engine.captured, a) << "call " << call;
    playback.close();
    capture.close();
  }
}

TEST(ResamplingStreams, OpensAtTheDevicesRateOrFallsBack) {
  struct Case {
    const char* name;
    int toldHz;     // what the device's rate query answers
    int takesHz;    // the rate the device accepts besides the engine's
    int openedHz;   // the rate it is opened at
  } cases[] = {
      {"its own rate", 44100, 44100, 44100},
      {"no answer: the usual rate", 0, 48000, 48000},
      {"refused: the engine's rate", 48000, 96000, 8000},
  };
  for (const Case& c : cases) {
    auto device = std::make_unique<HandCapture>();
    HandCapture& microphone = *device;
    microphone.takesHz = c.takesHz;
    ResamplingCapture capture(std::move(device), [&](const std::string&) { return c.toldHz; });
    Engine engine;
    ASSERT_TRUE(capture.open("", kEngine, engine)) << c.name;
    EXPECT_EQ(microphone.format_.sampleRateHz, c.openedHz) << c.name;
    EXPECT_EQ(capture.deviceRateHz(), c.openedHz) << c.name;
    if (c.openedHz == kEngine.sampleRateHz) {
      // Unconverted: the engine is the device's own sink.
      EXPECT_EQ(microphone.sink_, static_cast<CaptureSink*>(&engine)) << c.name;
      EXPECT_EQ(capture.latencyUs(), 10000) << c.name;
    } else {
      // The converter's delay is part of the stream's.
      EXPECT_GT(capture.latencyUs(), 10000) << c.name;
    }
  }
}

TEST(ResamplingStreams, PassesOnTheDevicesPlacesCallsAndLatency) {
  auto playDevice = std::make_unique<HandPlayback>();
  auto captureDevice = std::make_unique<HandCapture>();
  HandPlayback& speaker = *playDevice;
  HandCapture& microphone = *captureDevice;
  ResamplingPlayback playback(std::move(playDevice), [](const std::string&) { return 48000; });
  ResamplingCapture capture(std::move(captureDevice), [](const std::string&) { return 48000; });
  Engine engine;
  ASSERT_TRUE(playback.open("", kEngine, engine));
  ASSERT_TRUE(capture.open("", kEngine, engine));
  const std::int64_t captureDelayUs = capture.latencyUs() - 10000;
  const std::int64_t playbackDelayUs = playback.latencyUs() - 30000;
  EXPECT_GT(captureDelayUs, 0);
  EXPECT_LT(captureDelayUs, 20000);
  EXPECT_GT(playbackDelayUs, 0);
  EXPECT_LT(playbackDelayUs, 20000);

  std::vector<std::uint8_t> block(1920);
  // The device's blocks 0, 1, then 4 (960 samples each): the two it lost stay counted.
  for (const std::int64_t device : {0, 1, 4}) {
    microphone.sink_->onCapturedAt(block.data(), 1920, BlockPlace{1'000'000 + device * 20000, device * 960});
    speaker.source_->onPlaybackAt(block.data(), 1920, BlockPlace{2'000'000 + device * 20000, device * 960});
  }
  ASSERT_EQ(engine.capturedPlaces.size(), 3u);
  ASSERT_EQ(engine.heardPlaces.size(), 3u);
  const std::int64_t expectedBlocks[] = {0, 1, 4};
  for (int i = 0; i < 3; ++i) {
    // Captured: the filter gives each sample that much after the device took it in.
    EXPECT_EQ(engine.capturedPlaces[i].sample, expectedBlocks[i] * 160);
    EXPECT_EQ(engine.capturedPlaces[i].timeUs, 1'000'000 + expectedBlocks[i] * 20000 - captureDelayUs);
  }
  // Played: the first block has no sound before it; then the block filled last is heard
  // the filter's delay after the device's block it went into.
  EXPECT_EQ(engine.heardPlaces[0].timeUs, 0);
  EXPECT_EQ(engine.heardPlaces[1].sample, 0);
  EXPECT_EQ(engine.heardPlaces[1].timeUs, 2'020'000 + playbackDelayUs);
  EXPECT_EQ(engine.heardPlaces[2].sample, 3 * 160);
  EXPECT_EQ(engine.heardPlaces[2].timeUs, 2'080'000 + playbackDelayUs);

  microphone.sink_->onCaptureLost();
  microphone.sink_->onDeviceLost();
  speaker.source_->onPlaybackGap();
  speaker.source_->onDeviceLost();
  EXPECT_EQ(engine.calls, 4);
}

}  // namespace
}  // namespace halvero::audio
