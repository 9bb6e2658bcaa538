// Whether this process may put a thread into the real-time class (root, or an RLIMIT_RTPRIO
// above 0): tests of a thread's class skip where it may not.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <thread>

namespace halvero::test {

inline bool mayRunInRealTime() {
    bool granted = false;
    std::thread([&] {
        sched_param param{};
        param.sched_priority = 1;
        granted = ::pthread_setschedparam(::pthread_self(), SCHED_RR, &param) == 0;
    }).join();
    return granted;
}

}  // namespace halvero::test
