/*
 * Lists the host's IPv4 interface addresses and picks the interface of the default route. The
 * route lookup reads the whole kernel table into a string and passes it to a parser that works on
 * text alone, so the choice of route does not depend on the file. The parser splits each line into
 * views of that text and drops a line whose numbers do not parse in full.
 */
#include "platform/net/system_interface_source.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

namespace halvero::net {
namespace {

constexpr unsigned kRouteUpFlag = 0x1;  // RTF_UP

// from_chars stops at the first character it cannot use, so the test on end is what refuses a
// partly numeric field: 0x1 would otherwise pass as 0.
bool parseHex(std::string_view text, unsigned long& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return ec == std::errc() && end == text.data() + text.size();
}

bool parseDecimal(std::string_view text, unsigned long& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  return ec == std::errc() && end == text.data() + text.size();
}

// The views point into the text behind line and must not outlive it.
std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    std::size_t start = pos;
    while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') ++pos;
    if (pos > start) fields.push_back(line.substr(start, pos - start));
  }
  return fields;
}

}  // namespace

std::vector<NetworkInterface> SystemInterfaceSource::interfaces() const {
  std::vector<NetworkInterface> result;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return result;
  // There is one entry per address, so an interface with two IPv4 addresses appears twice in the
  // result.
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // getifaddrs leaves ifa_addr null for an entry without an address, so that is tested before
    // the family is read.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    NetworkInterface item;
    item.name = entry->ifa_name ? entry->ifa_name : "";
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    // s_addr is in network order, so a plain byte copy puts the first part of the dotted address
    // first.
    std::memcpy(item.ipv4.data(), &address->sin_addr.s_addr, item.ipv4.size());
    item.up = (entry->ifa_flags & IFF_UP) != 0;
    item.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    result.push_back(std::move(item));
  }
  freeifaddrs(list);
  return result;
}

std::string SystemInterfaceSource::defaultRouteInterface() const {
  std::ifstream file("/proc/net/route");
  if (!file) return {};
  std::ostringstream text;
  text << file.rdbuf();
  return defaultRouteFromRouteTable(text.str());
}

std::string defaultRouteFromRouteTable(std::string_view routeTableText) {
  // Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask ...
  std::string best;
  unsigned long bestMetric = std::numeric_limits<unsigned long>::max();
  bool header = true;
  std::size_t pos = 0;
  while (pos < routeTableText.size()) {
    std::size_t end = routeTableText.find('\n', pos);
    if (end == std::string_view::npos) end = routeTableText.size();
    std::string_view line = routeTableText.substr(pos, end - pos);
    // For a last line without a newline this is one past the size, which ends the loop.
    pos = end + 1;
    if (header) {
      header = false;
      continue;
    }
    auto fields = splitFields(line);
    if (fields.size() < 8) continue;
    unsigned long destination = 0, flags = 0, metric = 0, mask = 0;
    if (!parseHex(fields[1], destination) || !parseHex(fields[3], flags) ||
        !parseDecimal(fields[6], metric) || !parseHex(fields[7], mask))
      continue;
    if (destination != 0 || mask != 0 || (flags & kRouteUpFlag) == 0) continue;
    // Equal metrics keep the earlier line: with 600, 100, 100 the second one wins. The empty test
    // admits a first route whose metric equals the starting maximum.
    if (best.empty() || metric < bestMetric) {
      best = std::string(fields[0]);
      bestMetric = metric;
    }
  }
  return best;
}

}  // namespace halvero::net
