// REFERs this agent sends within its calls (RFC 3515), blind or naming a call to be
// replaced (RFC 3891), and the progress the transferee reports in message/sipfrag
// NOTIFYs of the REFER's implicit subscription. libre's sipevent socket matches those
// NOTIFYs to our subscription by dialog, event and id; anything else never reaches
// this class (the socket answers it 481), so a forged "200" cannot end a call.
//
// Thread: built, used and destroyed with the stack lock held; libre's handlers run on
// the stack thread with it held and only queue facade events.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "core/sip/libre.h"

namespace halvero::sip {

class UserAgent;
class SipEventSocket;

class Transfers {
public:
    Transfers(UserAgent& agent, SipEventSocket& socket);
    ~Transfers();
    Transfers(const Transfers&) = delete;
    Transfers& operator=(const Transfers&) = delete;

    // REFER within the call of dialogKey with Refer-To referTo ("<sip:...>"); with
    // replacedKey not 0 the Refer-To names that call's dialog in an escaped Replaces
    // header. False (nothing sent) when a call is unknown or not established, or the
    // target does not fit in a header.
    bool refer(int dialogKey, const std::string& referTo, int replacedKey = 0);

private:
    struct Sent;

    static void onNotify(struct sip* sip, const sip_msg* msg, void* arg);
    static void onClose(int err, const sip_msg* msg, const struct sipevent_substate* substate,
                        void* arg);

    UserAgent& agent_;
    SipEventSocket& socket_;
    std::list<std::unique_ptr<Sent>> sent_;
};

// The Replaces header value (Call-ID;to-tag=..;from-tag=..) escaped for a URI header:
// everything but unreserved characters as %XX.
std::string escapeUriHeaderValue(const std::string& value);

}  // namespace halvero::sip
