#pragma once
// A monotonic millisecond clock, injected where the engine measures time so tests can
// drive it by hand.

#include <cstdint>

namespace OrvaLib {

class IMonotonicClock {
public:
  virtual ~IMonotonicClock() = default;
  virtual uint64_t NowMs() const = 0;
};

// The process's steady clock. Thread: safe from any thread.
const IMonotonicClock& SteadyMonotonicClock();

} // namespace OrvaLib
