// The send worker's spacing per line, on a simulated worker: it wakes at each block's due
// time and sends the block on each line in turn, a send taking kSendUs, with the machine's
// pauses put in the sends where a case wants them.
#include "core/media/adapters/send_spacing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

namespace halvero::media {
namespace {

constexpr std::int64_t kBlockUs = 20000;
constexpr std::int64_t kSendUs = 12;
constexpr int kLines = 4;

struct Pause {
  int block;
  int line;  // the pause falls in this line's send
  std::int64_t us;
};

// Send times of each line (by id, 1..kLines) over `blocks` blocks due at dueUs(n).
std::map<int, std::vector<std::int64_t>> run(int blocks, const std::function<std::int64_t(int)>& dueUs,
                                             const std::vector<Pause>& pauses,
                                             const std::function<bool(int, int)>& sends = nullptr,
                                             int* holds = nullptr) {
  SendSpacing spacing;
  std::map<int, std::vector<std::int64_t>> sent;
  std::int64_t nowUs = 0;
  for (int n = 0; n < blocks; ++n) {
    nowUs = std::max(nowUs, dueUs(n));
    for (int line = 1; line <= kLines; ++line) {
      if (sends && !sends(n, line)) continue;
      const std::int64_t notBefore = spacing.notBeforeUs(line, dueUs(n), nowUs);
      EXPECT_GE(notBefore, nowUs);
      if (holds != nullptr && notBefore > nowUs) ++*holds;
      nowUs = notBefore;
      for (const Pause& p : pauses)
        if (p.block == n && p.line == line) nowUs += p.us;
      spacing.sent(line, dueUs(n), nowUs);
      sent[line].push_back(nowUs);
      nowUs += kSendUs;
    }
    spacing.endBlock();
  }
  return sent;
}

std::int64_t onGrid(int n) { return 1'000'000 + std::int64_t{n} * kBlockUs; }

// Deviation of each gap from the block, per line, from the block `from` on.
std::vector<std::int64_t> deviations(const std::vector<std::int64_t>& times, std::size_t from = 1) {
  std::vector<std::int64_t> out;
  for (std::size_t i = std::max<std::size_t>(from, 1); i < times.size(); ++i)
    out.push_back(std::abs(times[i] - times[i - 1] - kBlockUs));
  return out;
}

// The most a gap may come short while a line sheds lateness of lagUs: a step, or the
// last hold too short to sleep for.
std::int64_t catchUpStep(std::int64_t lagUs) {
  return std::max(SendSpacing::kCatchUpUs, lagUs / SendSpacing::kCatchUpShare) + SendSpacing::kMinHoldUs + kSendUs;
}

// A 3 ms pause in line 3's send in block 10 makes lines 3 and 4 late once: their next
// gaps are short by no more than a catch-up step, they are back on the grid long before
// the end, and lines 1 and 2 never move.
TEST(SendSpacing, APauseIsSeenOnceAndCaughtUpSlowly) {
  const auto sent = run(200, onGrid, {{10, 3, 3000}});
  for (int line : {1, 2}) {
    for (std::int64_t d : deviations(sent.at(line))) EXPECT_LE(d, kSendUs) << "line " << line;
  }
  for (int line : {3, 4}) {
    const auto d = deviations(sent.at(line));
    EXPECT_GE(d[9], 3000 - kSendUs) << "the pause itself";
    for (std::size_t i = 10; i < d.size(); ++i) EXPECT_LE(d[i], catchUpStep(3000)) << "line " << line << " gap " << i;
    EXPECT_LE(sent.at(line).back() - onGrid(199), kLines * kSendUs) << "line " << line << " ends on the grid";
  }
}

// Pauses of 2.8 ms every fifth block for a second, as a busy host gives them: the lines'
// lateness does not pile up into a jump, so no gap comes short by more than a step of
// the most a line ever lagged.
TEST(SendSpacing, RepeatedPausesDoNotPileUp) {
  std::vector<Pause> pauses;
  for (int n = 10; n < 60; n += 5) pauses.push_back({n, 1, 2800});
  const auto sent = run(200, onGrid, pauses);
  for (int line = 1; line <= kLines; ++line) {
    const auto& times = sent.at(line);
    for (std::size_t i = 1; i < times.size(); ++i) {
      const std::int64_t gap = times[i] - times[i - 1];
      EXPECT_LE(gap, kBlockUs + 2800 + kSendUs) << "line " << line << " gap " << i;
      EXPECT_GE(gap, kBlockUs - catchUpStep(SendSpacing::kMaxLagUs)) << "line " << line << " gap " << i;
      EXPECT_LE(times[i] - onGrid(static_cast<int>(i)), SendSpacing::kMaxLagUs) << "line " << line;
    }
    EXPECT_LE(times.back() - onGrid(199), kLines * kSendUs) << "line " << line << " ends on the grid";
  }
}

// The backlog of a stall (blocks due long before the worker woke) goes out at once, not a
// block apart: holding it would keep the stall's delay for seconds.
TEST(SendSpacing, SendsTheBacklogOfAStallAtOnce) {
  const auto due = [](int n) { return onGrid(n); };
  const auto sent = run(40, due, {{20, 1, 100'000}});
  const auto& line1 = sent.at(1);
  // Blocks 20 to 24 were all due by the time the worker woke.
  for (int n = 21; n <= 24; ++n) EXPECT_LT(line1[n] - line1[n - 1], 1000) << "block " << n;
  EXPECT_LE(line1[30] - onGrid(30), kLines * kSendUs) << "back on the grid after the backlog";
}

// A device clock 0.3 % fast spaces the blocks 19.94 ms apart: nothing is held, so the
// lines never drift behind their blocks.
TEST(SendSpacing, FollowsADeviceClockFasterThanTheSteadyClock) {
  const auto fast = [](int n) { return 1'000'000 + static_cast<std::int64_t>(n * (kBlockUs / 1.003)); };
  const auto sent = run(3000, fast, {});
  for (int line = 1; line <= kLines; ++line)
    EXPECT_LE(sent.at(line).back() - fast(2999), kLines * kSendUs) << "line " << line;
}

// A line that sent nothing for a block (on hold, or closed and its id reused) starts again
// on the block's own time.
TEST(SendSpacing, ForgetsALineThatSentNothing) {
  const auto sends = [](int n, int line) { return line != 2 || n < 10 || n > 11; };
  const auto sent = run(20, onGrid, {{9, 2, 4000}}, sends);
  // Line 2 was late in block 9, skipped 10 and 11; block 12 is not held after block 9's send.
  EXPECT_LE(sent.at(2)[10] - onGrid(12), kLines * kSendUs);
}

// A loop slowed throughout (each send 0.1 ms longer, as on a busy core) leaves
// every later line a little later than usual; the next, quicker loop sleeps for none of
// them, where a sleep per line would cost more than the spacing gains.
TEST(SendSpacing, ASlowLoopIsNotFollowedByASleepPerLine) {
  std::vector<Pause> slow;
  for (int line = 1; line <= kLines; ++line) slow.push_back({10, line, 100});
  int holds = 0;
  run(20, onGrid, slow, nullptr, &holds);
  EXPECT_EQ(holds, 0);
}

}  // namespace
}  // namespace halvero::media
