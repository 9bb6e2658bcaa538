// An echo path whose delay drifts: a microphone and a speaker on two sound cards, or a
// loopback that resamples to hold its latency, move the echo by a fraction of a sample
// per second that no time report shows. The echo stage, with the real canceller, fed a
// far-end talker and an echo of it 25 ms late and -10 dB whose delay moves steadily;
// the devices' times and counts are exact, as they are when the drift is inside the
// echo path. The echo must stay at least 20 dB down over the last 5 s of 30.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "core/media/audio/audio_aec.h"
#include "core/media/audio/audio_block.h"
#include "core/media/audio/echo_drift_follower.h"
#include "support/speech_like_signal.h"

namespace OrvaLib {
namespace {

constexpr int kRate = 8000;
constexpr int kBlock = 160;

// The far end's sound, sample n, read at a fractional position by a windowed sinc wide
// enough that the interpolation itself leaves no echo the canceller could not model.
class FarVoice {
 public:
  explicit FarVoice(int seconds) {
    const auto period = halvero::test::speechLikePeriod(halvero::test::kFarEndTalker);
    for (int n = 0; n < seconds * kRate; ++n) samples_.push_back(period[static_cast<size_t>(n) % period.size()]);
  }
  int16_t at(int64_t n) const { return n >= 0 && n < static_cast<int64_t>(samples_.size()) ? samples_[n] : 0; }
  double between(double position) const {
    constexpr int kHalf = 24;
    const auto whole = static_cast<int64_t>(std::floor(position));
    double sum = 0;
    for (int64_t k = whole - kHalf + 1; k <= whole + kHalf; ++k) {
      const double x = position - static_cast<double>(k);
      const double sinc = x == 0 ? 1 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
      const double window = 0.5 + 0.5 * std::cos(std::numbers::pi * x / kHalf);  // Hann
      sum += at(k) * sinc * window;
    }
    return sum;
  }

 private:
  std::vector<int16_t> samples_;
};

struct Sent : CAECDataHandler {
  void OnAECData(AudioBlock* block) override {
    for (int i = 0; i < block->lengthBytes / 2; ++i) {
      int16_t v;
      std::memcpy(&v, block->data + 2 * i, 2);
      samples.push_back(v);
    }
  }
  std::vector<int16_t> samples;
};

// The reduction [dB] of an echo whose delay moves by driftPpm of the time passed, and
// steps by stepSamples at stepAtSecond. The first captured block's time may be off by
// firstOffUs, as a device's first report is: the stage then moves the far sound's place
// once it has settled (after 1 s).
double reductionDb(double driftPpm, int64_t firstOffUs, double stepSamples = 0, int stepAtSecond = 0) {
  constexpr int kSeconds = 30, kJudgedSeconds = 5;
  const FarVoice voice(kSeconds);
  CAudioAEC stage;
  Sent sent;
  stage.SetDataHandler(&sent);
  std::vector<int16_t> played(kBlock), captured(kBlock);
  double echoEnergy = 0, leftEnergy = 0;
  const int64_t startUs = 1'000'000;
  // A speaker's block is asked for before it is heard: played blocks go in 60 ms ahead.
  const auto put = [&](int64_t b, std::vector<int16_t>& samples, bool isPlayed) {
    AudioBlock block;
    block.timeUs = startUs + b * kBlock * 1'000'000 / kRate + (!isPlayed && b == 0 ? firstOffUs : 0);
    block.deviceSample = b * kBlock;
    block.lengthBytes = 2 * kBlock;
    block.data = reinterpret_cast<uint8_t*>(samples.data());
    isPlayed ? stage.PutPlayed(&block) : stage.PutCaptured(&block);
  };
  constexpr int64_t kAhead = 3;
  for (int64_t b = 0; b < int64_t{kSeconds} * kRate / kBlock; ++b) {
    for (int i = 0; i < kBlock; ++i) played[static_cast<size_t>(i)] = voice.at((b + kAhead) * kBlock + i);
    put(b + kAhead, played, true);
    const int64_t first = b * kBlock;
    for (int i = 0; i < kBlock; ++i) {
      const int64_t n = first + i;
      const double delay = 0.025 * kRate + driftPpm * 1e-6 * static_cast<double>(n) +
                           (n >= int64_t{stepAtSecond} * kRate ? stepSamples : 0);
      captured[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(0.316 * voice.between(n - delay)));
    }
    put(b, captured, false);
    if (first >= int64_t{kSeconds - kJudgedSeconds} * kRate) {
      for (int i = 0; i < kBlock; ++i) {
        echoEnergy += double(captured[static_cast<size_t>(i)]) * captured[static_cast<size_t>(i)];
        const int16_t left = sent.samples[static_cast<size_t>(first + i)];
        leftEnergy += double(left) * left;
      }
    }
  }
  return 10 * std::log10(echoEnergy / (leftEnergy + 1));
}

TEST(EchoDrift, AnEchoPathThatDriftsStaysTwentyDecibelsDown) {
  // 140 ppm is what a rate-adjusting loopback of PulseAudio's was seen to drift by; two
  // sound cards' crystals are commonly 50-300 ppm apart, either way.
  // A settling that moves the far sound by half a millisecond is no drift.
  const struct {
    double ppm;
    int64_t firstOffUs;
  } cases[] = {{0, 0},   {140, 0},  {-140, 0},  {300, 0},    {-300, 0},
               {0, 500}, {0, -500}, {140, 500}, {300, 5000}, {-300, -5000}};
  for (const auto& c : cases) {
    const double reduced = reductionDb(c.ppm, c.firstOffUs);
    std::printf("drift %+5.0f ppm, first time %+4lld us off: echo reduced by %.1f dB\n", c.ppm,
                static_cast<long long>(c.firstOffUs), reduced);
    EXPECT_GE(reduced, 20.0) << c.ppm << " ppm, first time " << c.firstOffUs << " us off";
  }
}

// An echo path whose latency steps (a loopback's queue, a sound server's) by less than a
// sample or by a few: the canceller's filter no longer fits, and it took one to two
// seconds to learn the new place, so a step 2 s before the end of the judged 5 s left
// the echo 14-15 dB down (0.8 samples) or 4-9 dB (2 samples and more). Found within a
// frame or two and read the far sound that much later, the filter fits again.
TEST(EchoDrift, AnEchoPathThatStepsStaysTwentyDecibelsDown) {
  for (const double step : {0.3, 0.8, -0.8, 2.0, -2.0, 4.0, -4.0}) {
    const double reduced = reductionDb(0, 0, step, 28);
    std::printf("step %+5.1f samples: echo reduced by %.1f dB\n", step, reduced);
    EXPECT_GE(reduced, 20.0) << "a step of " << step << " samples";
  }
}

// The streams placed anew while a drift is followed, the far sound read on from where it
// was (a settling or the streams' clocks put onto their reports): the echo stays where it
// sits in the filter, and the rate goes on as it was. Read as a step of the echo path, a
// 4-sample move bent the fitted line until the readings before it had left the fit.
TEST(EchoDrift, APlacingThatKeepsTheEchoKeepsTheRate) {
  constexpr double kPpm = 100;
  const double perReading = kPpm * 1e-6 * static_cast<double>(kEchoDriftReadSamples);
  for (const double by : {4.0, -4.0, 40.0}) {
    SCOPED_TRACE(by);
    EchoDriftFollower follower;
    double skew = 0;
    for (int r = 0; r < 16; ++r) {
      if (r == 6) {
        skew += by;
        follower.Shift(by);
      }
      follower.Observe(true, 200 + perReading * r, skew);
      if (r >= 3) {
        EXPECT_NEAR(kPpm, follower.Rate() * 1e6, 5) << "reading " << r;
      }
    }
  }
}

}  // namespace
}  // namespace OrvaLib
