#include "platform/audio/real_time_priority.h"

#include <pthread.h>
#include <sched.h>

#include <string>

#include "platform/audio/device_log.h"

namespace halvero::audio {

namespace {
// Above ordinary threads and the sound server's own, below the kernel's.
constexpr int kRealTimePriority = 10;
}  // namespace

bool askRealTimePriority() {
  sched_param param{};
  param.sched_priority = kRealTimePriority;
  const int refused = pthread_setschedparam(pthread_self(), SCHED_RR, &param);
  if (refused == 0) return true;
  logDeviceOnce("audio: the sound threads run without the real-time class (refused, error " +
                std::to_string(refused) + "); on a busy machine their sound may break up");
  return false;
}

}  // namespace halvero::audio
