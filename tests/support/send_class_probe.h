// The scheduling class of the thread that sent each datagram to a watched port. The
// program's own sendto (send_class_probe.cpp, linked into the test program itself, never
// into the support library) stands before the C library's, notes the calling thread's
// policy and passes the datagram on.
#pragma once

#include <vector>

namespace halvero::test {

// Starts noting the datagrams sent to this UDP port (any address); forgets what was noted
// for it before.
void watchSendsToPort(int port);
// SCHED_OTHER, SCHED_RR, ... of the thread that sent each datagram to the port, in order.
std::vector<int> sendClassesToPort(int port);

}  // namespace halvero::test
