#pragma once
// Keeps each line's packet spacing when a send went out late. The send worker wakes at a
// block's due time and sends it on every line in turn; a pause of the machine (a virtual
// machine's host takes the CPU for a few milliseconds) makes the lines sent after it late.
// Sent at its due time, the next packet of such a line would follow the late one too soon,
// so the far end would see the pause twice: one gap too long, then one too short. Instead
// the line keeps its lateness and sheds it over the next blocks, an eighth a block (at
// least kCatchUpUs), so each gap is short by no more than that.
//
// Lateness beyond kMaxLagUs is a stall, not a pause: the line sends at once, so that the
// backlog goes out whole and the stall's delay is not kept. A hold shorter than kMinHoldUs
// is not worth a sleep: a line's place in the block's loop moves by that much from block
// to block anyway, and sleeping for each line after a slow loop costs CPU for nothing.
//
// The send worker runs in the real-time class and allocates nothing for a block: room for
// kLinesHeld lines is made at construction (more lines than that grow it once).
//
// Thread: the send worker's alone.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvero::media {

class SendSpacing {
 public:
  SendSpacing();
  // Steady microseconds before which the line's packet of the block due at dueUs should
  // not go; nowUs when it may go at once. A due time of 0 holds nothing.
  std::int64_t notBeforeUs(int lineId, std::int64_t dueUs, std::int64_t nowUs);
  // The line's packet of the block due at dueUs went at atUs.
  void sent(int lineId, std::int64_t dueUs, std::int64_t atUs);
  // The block went on every line that sends it: a line that sent nothing is forgotten.
  void endBlock();

  static constexpr std::int64_t kCatchUpUs = 200;
  static constexpr int kCatchUpShare = 8;
  static constexpr std::int64_t kMaxLagUs = 8000;
  static constexpr std::int64_t kMinHoldUs = 500;
  static constexpr std::size_t kLinesHeld = 256;

 private:
  struct Line {
    int id;
    std::int64_t lagUs;  // how long after its block's due time its packet went
  };
  // The lines of the last block and of this one, in send order.
  std::vector<Line> last_;
  std::vector<Line> current_;
  std::size_t hint_ = 0;  // the lines come in the same order each block
};

}  // namespace halvero::media
