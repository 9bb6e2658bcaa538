// Account-wide settings every outgoing request of one agent uses: identity, route,
// digest credential, User-Agent text and the transport requests go out on.
#pragma once

#include <string>
#include <vector>

#include "core/sip/libre.h"
#include "core/sip/transport_set.h"

namespace halvero::sip {

struct SipProfile {
    std::string aor;                   // default From, e.g. "sip:alice@example.com"
    std::string outboundProxy;         // "sip:host:port" or empty for none
    std::string authUser;
    std::string password;
    std::string realm;                 // host of the aor; challenges of any realm are answered
    std::string userAgent;             // User-Agent header text; empty sends none
    enum sip_transp transport = SIP_TRANSP_UDP;
    TransportSet* transports = nullptr;  // the agent's; chooses each request's address
    // The SIP socket's address as the STUN server saw it; unset until discovered.
    // The Contact of a UDP request names it instead of the local address.
    struct sa publicAddress {};

    // Turns a target into a request URI that asks for this profile's transport.
    std::string requestUri(const std::string& uri) const;
    // Route set for sip_dialog_alloc and sipsess_connect: the outbound proxy's URI
    // bare (libre adds the angle brackets and ";lr"), or nothing.
    std::vector<std::string> routes() const;
    // "User-Agent: ...\r\n" or "". (The host's added and modified headers are
    // applied to whole messages by the transports, on every transport.)
    std::string userAgentHeader() const;
    // A dialog from this profile's address to `to` whose requests go to target (with
    // the profile's transport) through the outbound proxy when there is one.
    int newDialog(struct sip_dialog** dialog, const std::string& target,
                  const std::string& to) const;
    // The host a request to target goes to first: the outbound proxy's, else the
    // target's.
    std::string nextHopHost(const std::string& target) const;
    // For a libre send handler: puts the request on the local address that routes
    // towards destination (Via corrected) and writes
    // "Contact: <sip:user@address;transport=...>\r\n"; contact receives the address.
    int printContact(struct mbuf* mb, const std::string& user, enum sip_transp transport,
                     const struct sa* source, const struct sa* destination,
                     const std::string& target, struct sa* contact = nullptr) const;

    // The Contact user for libre's session and event layers, which write
    // "Contact: <sip:user@address>" from the transport's listening address unless
    // given a whole URI. Over TCP and TLS, once a connection towards target's next
    // hop is open, the whole URI naming that connection's own address, as the
    // registration's Contact does (the server reaches us through the connection we
    // opened; nobody can open one to us through NAT, and we serve no incoming TLS).
    std::string contactUser(const std::string& user, const std::string& target) const;
    // The same for the answer to request and the dialog it starts: the address the
    // request came in on (over TCP and TLS, its connection's own).
    std::string contactUser(const std::string& user, const sip_msg& request) const;

    // libre's digest credential callback; arg is the SipProfile.
    static int credentials(char** user, char** password, const char* realm, void* arg);

    // Answers a 401/407 to one request. The first challenge of each request is
    // answered even when its realm was answered before (a registrar may send a
    // fresh nonce on every refresh without stale=true, which libre alone refuses);
    // a further challenge to the same request is answered only when libre accepts
    // it (stale=true), so a wrong password cannot loop. answeredThisRequest is the
    // caller's per-request flag; true when the request may be sent again.
    static bool answerChallenge(struct sip_auth* auth, const sip_msg& challenge,
                                bool& answeredThisRequest);
};

}  // namespace halvero::sip
