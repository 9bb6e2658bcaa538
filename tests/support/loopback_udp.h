// UDP on 127.0.0.1 for tests: addresses, sockets bound to a port the system picks, and
// even port pairs (RTP and RTCP) that are free right now.
#pragma once

#include <netinet/in.h>

namespace halvero::test {

sockaddr_in loopbackAddress(int port);
// A UDP socket bound to 127.0.0.1 on a port the system picked; port receives it.
int boundLoopbackSocket(int& port);
// An even port whose pair (port, port + 1) was free a moment ago; 0 when none was found.
int freeEvenUdpPort();

}  // namespace halvero::test
