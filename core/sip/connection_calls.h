// Which TCP or TLS connection each call was last heard on (a message of its dialog
// sent or received over it), so that the calls riding on a connection the peer
// closes or breaks can be ended: libre tells a dialog nothing of it, and a peer that
// is gone answers no BYE or CANCEL.
//
// Thread: every operation with the stack lock held.
#pragma once

#include <functional>
#include <map>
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
    // The Call-IDs last heard on that connection, forgotten here.
    std::vector<std::string> take(enum sip_transp transport, const struct sa& peer);

    static constexpr size_t kRemembered = 64;

private:
    using Connection = std::pair<int, std::string>;  // transport, peer address text
    static Connection connectionOf(enum sip_transp transport, const struct sa& peer);
    std::map<std::string, Connection> byCall_;
};

}  // namespace halvero::sip
