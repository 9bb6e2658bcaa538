#pragma once
// A fixed interface list and default route for tests of local address selection.

#include <string>
#include <utility>
#include <vector>

#include "platform/net/interface_source.h"

namespace halvero::test {

class FakeInterfaceSource : public net::InterfaceSource {
 public:
  FakeInterfaceSource() = default;
  FakeInterfaceSource(std::vector<net::NetworkInterface> list, std::string route)
      : list_(std::move(list)), route_(std::move(route)) {}

  std::vector<net::NetworkInterface> interfaces() const override { return list_; }
  std::string defaultRouteInterface() const override { return route_; }

  // An interface that is up and not loopback, from four address bytes.
  static net::NetworkInterface up(std::string name, std::uint8_t a, std::uint8_t b, std::uint8_t c,
                                  std::uint8_t d) {
    return net::NetworkInterface{std::move(name), {a, b, c, d}, true, false};
  }

 private:
  std::vector<net::NetworkInterface> list_;
  std::string route_;
};

}  // namespace halvero::test
