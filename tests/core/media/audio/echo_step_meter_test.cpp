// The step meter on its own: a canceller that held an echo (its error 40 dB down), and
// then a microphone that hears something else. The echo moved, by less than a sample or
// by a few, is measured with its sign; a talker joining or the echo going moves nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "core/media/audio/echo_step_meter.h"
#include "support/speech_like_signal.h"

namespace OrvaLib {
namespace {

constexpr int kFrame = kEchoFrameSamples;

// A sound read between samples (a windowed sinc), so that an echo moves by a fraction.
class Sound {
 public:
  explicit Sound(halvero::test::Talker talker) : period_(halvero::test::speechLikePeriod(talker)) {}
  double at(double position) const {
    constexpr int kHalf = 24;
    const auto whole = static_cast<int64_t>(std::floor(position));
    double sum = 0;
    for (int64_t k = whole - kHalf + 1; k <= whole + kHalf; ++k) {
      const double x = position - static_cast<double>(k);
      const double sinc = x == 0 ? 1 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
      sum += sample(k) * sinc * (0.5 + 0.5 * std::cos(std::numbers::pi * x / kHalf));
    }
    return sum;
  }

 private:
  double sample(int64_t n) const {
    const auto size = static_cast<int64_t>(period_.size());
    return period_[static_cast<size_t>(((n % size) + size) % size)];
  }
  std::vector<int16_t> period_;
};

struct Heard {
  double echoMoved = 0;   // samples, positive: later
  double echoGain = 0.3;  // 0: the echo went
  double talkerGain = 0;  // a talker at the near end
};

struct Moves {
  double first = std::nan("");  // the first move the meter tells of, or NaN
  int lastFrame = -1;           // frames after the change to the last move
  bool beforeChange = false;    // a move told of while the echo was held
};

// Feeds 1 s of a held echo, then 1 s of what the microphone hears instead, the canceller
// still expecting the echo where it was.
Moves moves(const Heard& heard) {
  const Sound far(halvero::test::kFarEndTalker);
  const Sound talker(halvero::test::kNearEndTalker);
  EchoStepMeter meter;
  int16_t microphone[kFrame], left[kFrame];
  Moves told;
  for (int frame = 0; frame < 100; ++frame) {
    const bool after = frame >= 50;
    for (int i = 0; i < kFrame; ++i) {
      const double n = frame * kFrame + i;
      const double expected = 0.3 * far.at(n);
      const double h = after ? heard.echoGain * far.at(n - heard.echoMoved) + heard.talkerGain * talker.at(n)
                             : expected + 0.01 * expected;
      microphone[i] = static_cast<int16_t>(std::lround(h));
      left[i] = static_cast<int16_t>(std::lround(h - expected));
    }
    meter.Add(microphone, left);
    double moved = 0;
    if (!meter.Moved(moved)) continue;
    told.beforeChange |= !after;
    if (std::isnan(told.first)) told.first = moved;
    told.lastFrame = frame - 50;
  }
  return told;
}

TEST(EchoStepMeter, MeasuresAMovedEchoAndNothingElse) {
  const struct {
    const char* what;
    Heard heard;
    double moved;  // NaN: no move
  } cases[] = {
      {"0.8 later", {.echoMoved = 0.8}, 0.8},
      {"0.8 earlier", {.echoMoved = -0.8}, -0.8},
      {"3 later", {.echoMoved = 3}, 3},
      {"12 earlier", {.echoMoved = -12}, -12},
      {"a talker as loud as the echo", {.talkerGain = 0.3}, std::nan("")},
      {"the echo gone", {.echoGain = 0}, std::nan("")},
      {"the echo gone, a talker there", {.echoGain = 0, .talkerGain = 0.3}, std::nan("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Moves told = moves(c.heard);
    EXPECT_FALSE(told.beforeChange);
    if (std::isnan(c.moved)) {
      EXPECT_TRUE(std::isnan(told.first)) << "moved by " << told.first;
    } else {
      // The first measure may fall short of a move past a sample; the rest follows.
      EXPECT_NEAR(c.moved, told.first, std::abs(c.moved) > 1 ? 0.5 : 0.25);
    }
  }
}

// An echo path that changed past the meter's reach may pass for a move of a few samples
// for a frame; whatever moves it draws end within half a second of the echo last held,
// and the canceller learns the new path from there.
TEST(EchoStepMeter, AnEchoOutOfReachDrawsNoMovesPastHalfASecond) {
  for (const double moved : {40.0, -40.0, 100.0}) {
    SCOPED_TRACE(moved);
    const Moves told = moves({.echoMoved = moved});
    EXPECT_LE(told.lastFrame, 25);
  }
}

}  // namespace
}  // namespace OrvaLib
