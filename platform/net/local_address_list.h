#pragma once
// The host's usable IPv4 addresses in the order a softphone should offer them: those of
// the default route's interface first, then the rest in the system's order. Loopback,
// down and link-local (169.254/16) addresses are left out, as they cannot reach a peer.
//
// Thread: holds only a reference to its source; safe to call from any thread when the
// source is.

#include <string>
#include <vector>

#include "platform/net/interface_source.h"

namespace halvero::net {

class LocalAddressList {
 public:
  explicit LocalAddressList(const InterfaceSource& source) : source_(source) {}

  // Dotted addresses ("192.168.1.20"), each listed once; empty when there is none.
  std::vector<std::string> addresses() const;

 private:
  const InterfaceSource& source_;
};

// "a.b.c.d" for the four bytes of an address in network order.
std::string formatIPv4(const NetworkInterface& entry);

}  // namespace halvero::net
