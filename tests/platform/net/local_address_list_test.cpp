/*
 * Checks how a machine's own IPv4 addresses are chosen and ordered. A fake source supplies the
 * interfaces and the name of the default route's interface, and the address list built on it is
 * compared as a whole, so order counts. Picking that interface from a routing table's text is
 * tested separately on hand-written rows. A last test runs the list on the real host, where only
 * the form of the addresses can be checked.
 */
#include "platform/net/local_address_list.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "platform/net/system_interface_source.h"
#include "support/fake_interface_source.h"

namespace halvero::net {
namespace {

using test::FakeInterfaceSource;
using Strings = std::vector<std::string>;

// Takes the entry by value, so changing the flags leaves the caller's interface as it was.
NetworkInterface with(NetworkInterface entry, bool up, bool loopback) {
  entry.up = up;
  entry.loopback = loopback;
  return entry;
}

TEST(LocalAddressList, SelectionAndOrder) {
  struct Case {
    const char* scenario;
    std::vector<NetworkInterface> list;
    std::string route;
    Strings expected;
  };
  const auto eth0 = FakeInterfaceSource::up("eth0", 192, 168, 1, 20);
  const auto wlan = FakeInterfaceSource::up("wlan0", 10, 0, 0, 7);
  const auto lo = with(FakeInterfaceSource::up("lo", 127, 0, 0, 1), true, true);
  // Two rows show which rule outranks another: eth0 is the default route's interface but down, so
  // only wlan0 is listed, and dummy0 is not flagged as loopback but is dropped for its 127
  // address.
  const Case cases[] = {
      {"none at all", {}, "", {}},
      {"loopback only", {lo}, "", {}},
      {"system order without a route", {lo, eth0, wlan}, "", {"192.168.1.20", "10.0.0.7"}},
      {"default route interface first", {eth0, wlan}, "wlan0", {"10.0.0.7", "192.168.1.20"}},
      {"route via an unknown interface", {eth0, wlan}, "tun9", {"192.168.1.20", "10.0.0.7"}},
      {"down interface skipped", {with(eth0, false, false), wlan}, "eth0", {"10.0.0.7"}},
      {"link-local skipped", {FakeInterfaceSource::up("eth1", 169, 254, 3, 4), wlan}, "", {"10.0.0.7"}},
      {"127/8 on another device skipped", {FakeInterfaceSource::up("dummy0", 127, 1, 2, 3)}, "", {}},
      {"two addresses on the route interface keep their order",
       {wlan, eth0, FakeInterfaceSource::up("eth0", 192, 168, 1, 21)},
       "eth0",
       {"192.168.1.20", "192.168.1.21", "10.0.0.7"}},
      {"same address twice listed once", {eth0, FakeInterfaceSource::up("br0", 192, 168, 1, 20)}, "",
       {"192.168.1.20"}},
      {"longest text", {FakeInterfaceSource::up("x", 255, 255, 255, 255)}, "", {"255.255.255.255"}},
  };
  for (const Case& c : cases) {
    FakeInterfaceSource source(c.list, c.route);
    EXPECT_EQ(LocalAddressList(source).addresses(), c.expected) << c.scenario;
  }
}

TEST(DefaultRouteFromRouteTable, PicksLowestMetricDefaultThatIsUp) {
  const char* header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  struct Case {
    const char* scenario;
    std::string rows;
    std::string expected;
  };
  const Case cases[] = {
      {"no rows", "", ""},
      {"one default", "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n", "eth0"},
      {"lower metric wins",
       "wlan0\t00000000\t0100000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
       "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       "eth0"},
      {"subnet route is not a default", "eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", ""},
      {"route not up ignored", "eth0\t00000000\t0101A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n", ""},
      {"malformed and short lines skipped",
       "garbage\n\t\t\nbad\tzz\t0\t0003\t0\t0\t1\t00000000\n"
       "eth2\t00000000\t0101A8C0\t0003\t0\t0\t5\t00000000",
       "eth2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(defaultRouteFromRouteTable(header + c.rows), c.expected) << c.scenario;
  }
  EXPECT_EQ(defaultRouteFromRouteTable("eth0\t00000000\t0\t0003\t0\t0\t1\t00000000\n"), "")
      << "the first line is always the header";
}

// The real host: whatever it has, every listed address is a valid, non-loopback IPv4.
TEST(SystemInterfaceSource, RealHostListsOnlyUsableAddresses) {
  SystemInterfaceSource source;
  for (const std::string& text : LocalAddressList(source).addresses()) {
    in_addr parsed{};
    ASSERT_EQ(inet_pton(AF_INET, text.c_str(), &parsed), 1) << text;
    EXPECT_NE(text.rfind("127.", 0), 0u) << text;
  }
}

}  // namespace
}  // namespace halvero::net
