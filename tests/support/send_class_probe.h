// The scheduling class of the thread that sent each datagram to a watched port. The
// program's own sendto (send_class_probe.cpp, linked into the test program itself, never
// into the support library) stands before the C library's, notes the calling thread's
// policy and passes the datagram on (after holding it, when asked).
#pragma once

#include <chrono>
#include <vector>

namespace halvero::test {

// Starts noting the datagrams sent to this UDP port (any address); forgets what was noted
// for it before.
void watchSendsToPort(int port);
// SCHED_OTHER, SCHED_RR, ... of the thread that sent each datagram to the port, in order.
std::vector<int> sendClassesToPort(int port);

// The next datagram sent to the port waits in its sendto until releaseHeldSend, so a test
// can hold a sending thread where it is. waitForHeldSend: true once one is waiting there.
void holdNextSendToPort(int port);
bool waitForHeldSend(std::chrono::milliseconds timeout);
void releaseHeldSend();

}  // namespace halvero::test
