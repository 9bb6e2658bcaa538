/*
 * Works from the last block's record: notBeforeUs looks up how late a line was, and sent collects
 * the present block's lateness until endBlock swaps the two lists.
 */
#include "core/media/adapters/send_spacing.h"

#include <algorithm>

namespace halvero::media {

SendSpacing::SendSpacing() {
  last_.reserve(kLinesHeld);
  current_.reserve(kLinesHeld);
}

std::int64_t SendSpacing::notBeforeUs(int lineId, std::int64_t dueUs, std::int64_t nowUs) {
  if (dueUs <= 0) return nowUs;
  const Line* line = nullptr;
  if (hint_ < last_.size() && last_[hint_].id == lineId) {
    line = &last_[hint_];
  } else {
    const auto found = std::find_if(last_.begin(), last_.end(), [&](const Line& l) { return l.id == lineId; });
    if (found != last_.end()) line = &*found;
  }
  if (line == nullptr) return nowUs;
  hint_ = static_cast<std::size_t>(line - last_.data()) + 1;
  // A lag of 4000 us sheds 500 and can hold to dueUs + 3500; at 1000 an eighth is 125, so 200 goes
  // and 800 stays.
  const std::int64_t lagUs = line->lagUs - std::max(kCatchUpUs, line->lagUs / kCatchUpShare);
  if (lagUs <= 0 || lagUs > kMaxLagUs || dueUs + lagUs - nowUs < kMinHoldUs) return nowUs;
  return dueUs + lagUs;
}

void SendSpacing::sent(int lineId, std::int64_t dueUs, std::int64_t atUs) {
  current_.push_back(Line{lineId, dueUs > 0 ? atUs - dueUs : 0});
}

void SendSpacing::endBlock() {
  // Swapping keeps both vectors' storage.
  last_.swap(current_);
  current_.clear();
  hint_ = 0;
}

}  // namespace halvero::media
