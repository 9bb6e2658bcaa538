#pragma once
// The host's real interfaces: getifaddrs for addresses, /proc/net/route for the default
// route.

#include <string>
#include <string_view>
#include <vector>

#include "platform/net/interface_source.h"

namespace halvero::net {

class SystemInterfaceSource : public InterfaceSource {
 public:
  std::vector<NetworkInterface> interfaces() const override;
  std::string defaultRouteInterface() const override;
};

// The interface of the default route (destination and mask 0, route up) with the lowest
// metric in the text of /proc/net/route; empty when none. Malformed lines are skipped.
std::string defaultRouteFromRouteTable(std::string_view routeTableText);

}  // namespace halvero::net
