#include "platform/audio/real_time_priority.h"

#include <pthread.h>
#include <sched.h>

namespace halvero::audio {

namespace {
// Above ordinary threads and the sound server's own, below the kernel's.
constexpr int kRealTimePriority = 10;
}  // namespace

void askRealTimePriority() {
  sched_param param{};
  param.sched_priority = kRealTimePriority;
  pthread_setschedparam(pthread_self(), SCHED_RR, &param);
}

}  // namespace halvero::audio
