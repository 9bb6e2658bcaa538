#pragma once
// When each voice block goes to the network. A sound server hands captured sound over in
// its own fragments, so blocks reach us unevenly (two at once, then none for 40 ms) although
// the device captured them evenly; sent as they come, the far end sees that unevenness as
// jitter and must buffer for it. The capture line (platform/audio/device_line.h) says when
// each block's sound ended on the device's clock; the pacer sends each block a steady
// margin after that, so the packets leave as evenly as the device captured them.
//
// The margin is the lateness of the latest block of the last several seconds: it rises at
// once to a block that came later than the margin (that block goes as it comes) and, once
// no block that late was seen for that long, comes down slowly, a little per block, so
// the spacing of the packets moves by no more than that. The server's rhythm repeats
// within seconds, so after the first few the margin seldom has to rise. A block later than
// kStallUs (the capture thread or the server stalled) goes at once and leaves the margin
// alone: the backlog after a stall goes out whole, as it comes, and the next blocks fall
// back onto the line. A block with no time (0), or one whose sound would end more than a
// block from now, goes at once.
//
// Thread: the capture thread's alone.

#include <array>
#include <cstdint>
#include <limits>

namespace halvero::media {

class SendPacer {
 public:
  explicit SendPacer(std::int64_t blockUs) : blockUs_(blockUs) {}
  // Steady microseconds at which the block whose sound began at soundStartUs, handed over
  // at nowUs, should be sent; never before nowUs.
  std::int64_t dueUs(std::int64_t soundStartUs, std::int64_t nowUs);
  std::int64_t marginUs() const { return marginUs_; }

  // A block later than this after its sound ended is a stall, not the server's rhythm.
  static constexpr std::int64_t kStallUs = 60000;
  // How fast the margin comes down: the shortest spacing it makes is a block less this.
  static constexpr std::int64_t kDecayUsPerBlock = 100;
  static constexpr int kWindowBlocks = 50;
  static constexpr int kWindowsHeld = 8;
  // Blocks handed over within this of a stalled one are its backlog.
  static constexpr std::int64_t kBurstUs = 2000;

 private:
  const std::int64_t blockUs_;
  std::int64_t marginUs_ = 0;
  // The latest lateness in each of the last windows, this one at windowAt_.
  std::array<std::int64_t, kWindowsHeld> windowLatestUs_{};
  int windowAt_ = 0;
  int windowBlocks_ = 0;
  std::int64_t stallBurstUs_ = std::numeric_limits<std::int64_t>::min() / 2;  // when the last stalled block came
};

}  // namespace halvero::media
