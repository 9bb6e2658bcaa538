#pragma once
// The local address the system would send from towards a destination: a UDP socket
// connected to it (no packet leaves) and read back with getsockname.
//
// Thread: any; it blocks on nothing.

#include <netinet/in.h>

namespace halvero::net {

// The IPv4 source address for packets to destination (network order); false when
// no route leads there (unreachable, or a broadcast address).
bool sourceAddressTowards(const in_addr& destination, in_addr& source);

}  // namespace halvero::net
