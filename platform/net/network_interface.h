#pragma once
// One IPv4 address of one host interface, as the address list sees it.

#include <array>
#include <cstdint>
#include <string>

namespace halvero::net {

struct NetworkInterface {
  std::string name;                 // "eth0", "wlp2s0"...
  std::array<std::uint8_t, 4> ipv4; // network byte order: ipv4[0] is the first dotted number
  bool up = false;
  bool loopback = false;
};

}  // namespace halvero::net
