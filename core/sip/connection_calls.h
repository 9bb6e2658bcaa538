// Which TCP or TLS connections carried each call (a message of its dialog sent or
// received over them), so that a call ends when the last of them is closed or broken:
// libre tells a dialog nothing of it, and a peer that is gone answers no BYE or CANCEL.
// A peer may send a request of the call over a connection of its own and close that
// one after the transaction: the call goes on while another of its connections is open.
//
// Thread: every operation with the stack lock held.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/sip/libre.h"

namespace halvero::sip {

class ConnectionCalls {
public:
    // A message of the call callId went over the connection of transport to peer.
    // live tells which Call-IDs still name a call: the others are forgotten once
    // kRemembered are held (an incoming INVITE is heard before its call exists).
    void heard(enum sip_transp transport, const struct sa& peer, const std::string& callId,
               const std::function<bool(const std::string&)>& live);
    // The connection is gone: the Call-IDs it was the last open connection of, which
    // are forgotten here.
    std::vector<std::string> closed(enum sip_transp transport, const struct sa& peer);

    static constexpr size_t kRemembered = 64;

private:
    using Connection = std::pair<int, std::string>;  // transport, peer address text
    static Connection connectionOf(enum sip_transp transport, const struct sa& peer);
    std::map<std::string, std::set<Connection>> byCall_;
};

}  // namespace halvero::sip
