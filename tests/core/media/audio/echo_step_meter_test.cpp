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
  int firstFrame = -1;          // frames after the change to the first move
  int secondFrame = -1;         // and to the second
  int lastFrame = -1;           // and to the last
  bool beforeChange = false;    // a move told of while the echo was held
};

// Feeds 1 s of a held echo, then 1 s of what the microphone hears instead, the canceller
// still expecting the echo where it was; the echo sits echoAt samples deep in its filter.
Moves moves(const Heard& heard, double echoAt = 200) {
  const Sound far(halvero::test::kFarEndTalker);
  const Sound talker(halvero::test::kNearEndTalker);
  EchoStepMeter meter(800);
  meter.EchoAt(echoAt);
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
    if (std::isnan(told.first)) {
      told.first = moved;
      told.firstFrame = frame - 50;
    } else if (told.secondFrame < 0) {
      told.secondFrame = frame - 50;
    }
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
      {"3.5 earlier", {.echoMoved = -3.5}, -3.5},
      // A peak at the reach was placed half a sample past it, whatever the move: 4.5 for
      // one of 4, and for an echo gone further than the reach.
      {"4 earlier, at the reach", {.echoMoved = -4}, -4},
      {"4.3 later", {.echoMoved = 4.3}, 4.3},
      {"4.7 later, past the reach", {.echoMoved = 4.7}, std::nan("")},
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
      EXPECT_NEAR(c.moved, told.first, std::abs(c.moved) > 1 ? 0.15 : 0.25);
    }
  }
}

// After a move the canceller still expects the echo where it was until the far sound it
// remembers, as far back as the echo sits, was all read after the move: a second move
// comes no sooner. Taken a frame after the first, the move back from a 60 ms room's echo
// (3.6 frames deep) was made twice.
TEST(EchoStepMeter, TellsAgainOnlyOnceTheCancellerSawTheMove) {
  for (const double echoAt : {200.0, 560.0}) {
    SCOPED_TRACE(echoAt);
    const Moves told = moves({.echoMoved = 0.8}, echoAt);
    ASSERT_GE(told.firstFrame, 0);
    ASSERT_GT(told.secondFrame, told.firstFrame);
    EXPECT_GE(told.secondFrame - told.firstFrame, std::ceil(echoAt / kFrame) + 1);
  }
}

// An echo path that changed past the meter's reach may pass for a move of a few samples
// for a frame; whatever moves it draws end within half a second of the echo last held,
// and the canceller learns the new path from there.
TEST(EchoStepMeter, AnEchoOutOfReachDrawsNoMovesPastHalfASecond) {
  for (const double moved : {13.0, -13.0, 40.0, -40.0, 100.0}) {
    SCOPED_TRACE(moved);
    const Moves told = moves({.echoMoved = moved});
    EXPECT_LE(told.lastFrame, 25);
  }
}

}  // namespace
}  // namespace OrvaLib
