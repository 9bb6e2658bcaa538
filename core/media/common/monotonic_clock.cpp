/*
 * Serves steady_clock time in whole milliseconds from one shared, stateless object; the epoch is
 * unspecified, so compare readings only with each other.
 */
#include "core/media/common/monotonic_clock.h"

#include <chrono>

namespace OrvaLib {

namespace {
class SteadyClock final : public IMonotonicClock {
public:
  uint64_t NowMs() const override {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
};
} // namespace

const IMonotonicClock& SteadyMonotonicClock() {
  static const SteadyClock clock;
  return clock;
}

} // namespace OrvaLib
