#pragma once
// A monotonic clock that a test moves by hand; safe to read from the threads of the
// code under test while the test moves it.

#include <atomic>
#include <cstdint>

#include "core/media/common/monotonic_clock.h"

namespace halvero::test {

class ManualClock : public OrvaLib::IMonotonicClock {
public:
  explicit ManualClock(uint64_t startMs = 10000) : nowMs_(startMs) {}
  uint64_t NowMs() const override { return nowMs_.load(); }
  void Advance(uint64_t ms) { nowMs_ += ms; }

private:
  std::atomic<uint64_t> nowMs_;
};

}  // namespace halvero::test
