/*
 * Reduces the source's raw interface entries to dotted texts in order of preference: reorder
 * first, then filter, format and drop repeats.
 */
#include "platform/net/local_address_list.h"

#include <algorithm>
#include <cstdio>

namespace halvero::net {
namespace {

bool usable(const NetworkInterface& entry) {
  if (!entry.up || entry.loopback) return false;
  if (entry.ipv4[0] == 127) return false;                          // loopback net on a non-loopback device
  if (entry.ipv4[0] == 169 && entry.ipv4[1] == 254) return false;  // link-local
  if (entry.ipv4 == std::array<std::uint8_t, 4>{0, 0, 0, 0}) return false;
  return true;
}

}  // namespace

std::string formatIPv4(const NetworkInterface& entry) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned(entry.ipv4[0]), unsigned(entry.ipv4[1]),
                unsigned(entry.ipv4[2]), unsigned(entry.ipv4[3]));
  return text;
}

std::vector<std::string> LocalAddressList::addresses() const {
  std::vector<NetworkInterface> entries = source_.interfaces();
  const std::string routeInterface = source_.defaultRouteInterface();
  // stable_partition keeps the system's order on both sides.
  if (!routeInterface.empty()) {
    // With wlan0 as the route, eth0, wlan0, eth1 becomes wlan0, eth0, eth1; an empty route name
    // leaves the order as it was.
    std::stable_partition(entries.begin(), entries.end(),
                          [&](const NetworkInterface& e) { return e.name == routeInterface; });
  }
  std::vector<std::string> result;
  for (const NetworkInterface& entry : entries) {
    if (!usable(entry)) continue;
    std::string text = formatIPv4(entry);
    // The first occurrence wins, so an address also found on the default route's interface keeps
    // its early place.
    if (std::find(result.begin(), result.end(), text) == result.end()) result.push_back(std::move(text));
  }
  return result;
}

}  // namespace halvero::net
