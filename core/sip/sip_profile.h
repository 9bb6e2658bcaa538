// Account-wide settings every outgoing request of one agent uses: identity, route,
// digest credential, User-Agent text and the transport requests go out on.
#pragma once

#include <string>
#include <vector>

#include "core/sip/libre.h"

namespace halvero::sip {

struct SipProfile {
    std::string aor;                   // default From, e.g. "sip:alice@example.com"
    std::string outboundProxy;         // "sip:host:port" or empty for none
    std::string authUser;
    std::string password;
    std::string realm;                 // host of the aor; challenges of any realm are answered
    std::string userAgent;             // User-Agent header text; empty sends none
    enum sip_transp transport = SIP_TRANSP_UDP;

    // Turns a target into a request URI that asks for this profile's transport.
    std::string requestUri(const std::string& uri) const;
    // Route set for sip_dialog_alloc: the outbound proxy with ";lr", or nothing.
    std::vector<std::string> routes() const;
    // "User-Agent: ...\r\n" or "".
    std::string userAgentHeader() const;
    // A dialog from this profile's address to `to` whose requests go to target (with
    // the profile's transport) through the outbound proxy when there is one.
    int newDialog(struct sip_dialog** dialog, const std::string& target,
                  const std::string& to) const;
    // "Contact: <sip:user@source;transport=...>\r\n" for a request leaving from source.
    static int printContact(struct mbuf* mb, const std::string& user, enum sip_transp transport,
                            const struct sa* source);

    // libre's digest credential callback; arg is the SipProfile.
    static int credentials(char** user, char** password, const char* realm, void* arg);
};

}  // namespace halvero::sip
