// The send pacer against arrival patterns a sound server makes: blocks handed over in
// pairs with scheduling jitter on top, on device clocks nominal, 0.3 % fast and 0.3 %
// slow; a stalled capture thread; blocks with no time.
#include "core/media/adapters/send_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace halvero::media {
namespace {

constexpr std::int64_t kBlockUs = 20000;
constexpr std::int64_t kStartUs = 5'000'000;
// What the scheduler adds on top of the server's rhythm, cycled.
constexpr std::int64_t kJitterUs[] = {0, 1500, 700, 2000, 300, 1100, 0, 1800};

struct Clock {
  const char* name;
  double blockUs;  // a block's length on the device's clock
};

class PacerOnClock : public ::testing::TestWithParam<Clock> {};

// The server hands two blocks over at once when the second has ended: sent on arrival
// the gaps would be 0 and 40 ms. Paced, after the first second every gap is the device's
// block within a fraction of a millisecond, and no block waits longer than the latest
// block came.
TEST_P(PacerOnClock, SpacesPairedArrivalsEvenly) {
  const double blockUs = GetParam().blockUs;
  SendPacer pacer(kBlockUs);
  std::vector<std::int64_t> due;
  std::int64_t latestUs = 0;
  for (int n = 0; n < 3000; ++n) {
    const auto startUs = kStartUs + static_cast<std::int64_t>(n * blockUs);
    const int pairEnd = n | 1;
    const auto arrivedUs = kStartUs + static_cast<std::int64_t>((pairEnd + 1) * blockUs) + kJitterUs[n % 8];
    const std::int64_t at = pacer.dueUs(startUs, arrivedUs);
    ASSERT_GE(at, arrivedUs);
    latestUs = std::max(latestUs, arrivedUs - (startUs + kBlockUs));
    EXPECT_LE(at - (startUs + kBlockUs), latestUs + kBlockUs / 100) << "block " << n;
    due.push_back(at);
  }
  double worst = 0;
  for (std::size_t n = 51; n < due.size(); ++n) {
    worst = std::max(worst, std::abs(static_cast<double>(due[n] - due[n - 1]) - blockUs));
  }
  EXPECT_LT(worst, 300) << "largest deviation of a gap from the device's block, microseconds";
}

INSTANTIATE_TEST_SUITE_P(Clocks, PacerOnClock,
                         ::testing::Values(Clock{"nominal", 20000}, Clock{"fast", 20000 / 1.003},
                                           Clock{"slow", 20000 / 0.997}),
                         [](const auto& info) { return std::string(info.param.name); });

// After a 200 ms stall the held blocks go at once, in order, and the margin learnt before
// it holds: the blocks after the backlog are back on the line.
TEST(SendPacer, SendsTheBacklogOfAStallAtOnce) {
  SendPacer pacer(kBlockUs);
  auto startOf = [](int n) { return kStartUs + n * kBlockUs; };
  for (int n = 0; n < 100; ++n) pacer.dueUs(startOf(n), startOf(n) + kBlockUs + kJitterUs[n % 8]);
  const std::int64_t margin = pacer.marginUs();
  EXPECT_GT(margin, 0);
  const std::int64_t resumedUs = startOf(110) + kBlockUs;
  for (int n = 100; n <= 110; ++n) {
    const std::int64_t at = pacer.dueUs(startOf(n), resumedUs);
    EXPECT_EQ(at, resumedUs) << "block " << n << " of the backlog was held";
  }
  EXPECT_GE(pacer.marginUs(), margin - 11 * SendPacer::kDecayUsPerBlock);
  EXPECT_LE(pacer.marginUs(), margin) << "the stall moved the margin";
  const std::int64_t next = pacer.dueUs(startOf(111), startOf(111) + kBlockUs);
  EXPECT_EQ(next, startOf(111) + kBlockUs + pacer.marginUs());
}

TEST(SendPacer, SendsBlocksWithoutAUsableTimeAtOnce) {
  SendPacer pacer(kBlockUs);
  EXPECT_EQ(pacer.dueUs(0, kStartUs), kStartUs) << "no time";
  EXPECT_EQ(pacer.dueUs(kStartUs + 10 * kBlockUs, kStartUs), kStartUs) << "a time not on our clock";
  EXPECT_EQ(pacer.marginUs(), 0);
}

}  // namespace
}  // namespace halvero::media
