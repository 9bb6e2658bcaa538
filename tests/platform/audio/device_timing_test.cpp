// The timing pieces under the device streams: the guard that keeps a device thread from
// outrunning real time only where the device does not pace, and the line that places a
// device's samples in time.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>

#include "platform/audio/block_timeline.h"
#include "platform/audio/real_time_guard.h"

namespace halvero::audio {
namespace {

using Clock = RealTimeGuard::Clock;
using std::chrono::microseconds;

constexpr std::int64_t kPeriodUs = 20000;

// A device that neither blocks nor paces (blocks back to back) is held to one block a
// period once it is kAheadBlocks ahead; the wait is the guard's own, not counted as the
// device's pace.
TEST(RealTimeGuard, HoldsADeviceThatDoesNotPace) {
  RealTimeGuard guard;
  const Clock::time_point start{};
  guard.reset(start);
  Clock::time_point now = start;
  int waits = 0;
  for (int block = 1; block <= 100; ++block) {
    now += microseconds(10);  // the body's own work
    if (const auto due = guard.blockDone(now, kPeriodUs)) {
      EXPECT_GT(*due, now);
      now = *due;
      ++waits;
    }
  }
  EXPECT_EQ(100 - RealTimeGuard::kAheadBlocks, waits);
  const auto ran = std::chrono::duration_cast<microseconds>(now - start).count();
  EXPECT_NEAR((100 - RealTimeGuard::kAheadBlocks) * kPeriodUs, ran, 100 * 10);
}

// A device that paces is never held back, however much faster than the steady clock it
// runs and however long; a burst after a stall passes too.
TEST(RealTimeGuard, NeverHoldsADeviceThatPaces) {
  struct Case {
    const char* what;
    double rate;  // the device's clock against the steady clock
  } cases[] = {{"0.3 % fast", 1.003}, {"1 % fast", 1.01}, {"on time", 1.0}, {"0.3 % slow", 0.997}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RealTimeGuard guard;
    Clock::time_point now{};
    guard.reset(now);
    const auto step = microseconds(static_cast<std::int64_t>(kPeriodUs / c.rate));
    int held = 0;
    for (int block = 0; block < 50 * 3600; ++block) {  // an hour of blocks
      now += step;
      if (guard.blockDone(now, kPeriodUs)) ++held;
    }
    // A stall of 80 ms, then the device's backlog at once.
    now += microseconds(4 * kPeriodUs);
    for (int block = 0; block < 4; ++block) {
      now += microseconds(50);
      if (guard.blockDone(now, kPeriodUs)) ++held;
    }
    EXPECT_EQ(0, held);
  }
}

// The line follows a device clock off the nominal rate, whether its measurements come
// late (capture: a lower envelope) or scatter both ways (playback: a mean line), and
// across a count that jumps by samples lost.
TEST(BlockTimeline, FollowsADeviceClockOffTheNominalRate) {
  struct Case {
    BlockTimeline::Kind kind;
    double rate;
    int scatterUs;  // added to every measurement: 0..scatter late, or +-scatter/2
  } cases[] = {{BlockTimeline::Kind::lowerEnvelope, 1.003, 3000},
               {BlockTimeline::Kind::lowerEnvelope, 0.997, 3000},
               {BlockTimeline::Kind::meanLine, 1.003, 2000},
               {BlockTimeline::Kind::meanLine, 0.997, 2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    BlockTimeline line(c.kind);
    line.reset(kPeriodUs, 160);
    const double sampleUs = 125.0 / c.rate;
    std::int64_t sample = 0;
    double worst = 0;
    for (int block = 0; block < 3000; ++block) {
      if (block == 1500) sample += 1234;  // an overrun's lost samples
      const double trueUs = 1e6 + static_cast<double>(sample) * sampleUs;
      // A fixed pseudo-random scatter: the same every run.
      const int r = static_cast<int>((block * 7919) % 101);
      const double scatter = c.kind == BlockTimeline::Kind::lowerEnvelope ? c.scatterUs * r / 100.0
                                                                          : c.scatterUs * (r - 50) / 100.0;
      line.observe(sample, static_cast<std::int64_t>(trueUs + scatter));
      if (block > 500 && block % 100 == 0) {
        worst = std::max(worst, std::fabs(static_cast<double>(*line.at(sample + 160)) - (trueUs + 160 * sampleUs)));
      }
      sample += 160;
    }
    EXPECT_LT(worst, 1000) << "microseconds off the device's clock";
  }
}

}  // namespace
}  // namespace halvero::audio
