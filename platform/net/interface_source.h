#pragma once
// Where the host's interfaces come from: the system (getifaddrs and the kernel's route
// table) or, in tests, a fixed list.
//
// Thread: implementations are stateless between calls and may be used from any thread.

#include <string>
#include <vector>

#include "platform/net/network_interface.h"

namespace halvero::net {

class InterfaceSource {
 public:
  virtual ~InterfaceSource() = default;
  // Every IPv4 address of every interface, in the system's order.
  virtual std::vector<NetworkInterface> interfaces() const = 0;
  // Name of the interface that carries the default route, empty when there is none.
  virtual std::string defaultRouteInterface() const = 0;
};

}  // namespace halvero::net
