#include "core/media/adapters/send_pacer.h"

#include <algorithm>

namespace halvero::media {

std::int64_t SendPacer::dueUs(std::int64_t soundStartUs, std::int64_t nowUs) {
  if (soundStartUs == 0) return nowUs;
  const std::int64_t endedUs = soundStartUs + blockUs_;
  const std::int64_t lateUs = nowUs - endedUs;
  // Sound that ends in the future is on a clock not ours.
  if (lateUs < -blockUs_) return nowUs;
  // The backlog of a stall comes in one burst: its last blocks are less late than a stall,
  // but they are no measure of the server's rhythm either.
  if (lateUs > kStallUs || nowUs - stallBurstUs_ < kBurstUs) {
    if (lateUs > kStallUs) stallBurstUs_ = nowUs;
    return nowUs;
  }
  windowLatestUs_[windowAt_] = std::max(windowLatestUs_[windowAt_], lateUs);
  const std::int64_t targetUs = *std::max_element(windowLatestUs_.begin(), windowLatestUs_.end());
  if (++windowBlocks_ == kWindowBlocks) {
    windowAt_ = (windowAt_ + 1) % kWindowsHeld;
    windowLatestUs_[windowAt_] = 0;
    windowBlocks_ = 0;
  }
  marginUs_ = targetUs >= marginUs_ ? targetUs : std::max(targetUs, marginUs_ - kDecayUsPerBlock);
  return std::max(nowUs, endedUs + marginUs_);
}

}  // namespace halvero::media
