/*
 * Turns one account's settings into what libre needs for outgoing requests: request URI, route
 * set, Contact and digest answers. newDialog combines requestUri and routes, so target and proxy
 * both ask for the profile's transport. printContact and the target form of contactUser ask the
 * TransportSet for an address, using the host from nextHopHost. Without a TransportSet they fall
 * back to the given source address and the bare user.
 */
#include "core/sip/sip_profile.h"

#include "core/sip/sip_uri.h"

namespace halvero::sip {
namespace {

std::string withTransport(std::string uri, enum sip_transp transport) {
    // UDP needs no parameter, and a URI that already names a transport keeps it. Over TLS,
    // "sip:example.com" becomes "sip:example.com;transport=tls".
    if (transport == SIP_TRANSP_UDP || uri.find(";transport=") != std::string::npos)
        return uri;
    return uri + sip_transp_param(transport);
}

std::string contactUri(const std::string& user, const struct sa& address,
                       enum sip_transp transport) {
    char uri[320] = "";
    // %J is libre's own format for a struct sa, address and port together, so the standard
    // snprintf cannot replace this call.
    re_snprintf(uri, sizeof(uri), "sip:%s@%J%s", user.c_str(), &address,
                sip_transp_param(transport));
    return uri;
}

}  // namespace

std::string SipProfile::requestUri(const std::string& uri) const {
    return withTransport(uri, transport);
}

std::vector<std::string> SipProfile::routes() const {
    if (outboundProxy.empty())
        return {};
    // libre writes each entry as "Route: <entry;lr>" itself.
    return {withTransport(outboundProxy, transport)};
}

std::string SipProfile::userAgentHeader() const {
    return userAgent.empty() ? std::string() : "User-Agent: " + userAgent + "\r\n";
}

int SipProfile::newDialog(struct sip_dialog** dialog, const std::string& target,
                          const std::string& to) const {
    const std::string uri = requestUri(target);
    const std::vector<std::string> routeSet = routes();
    // These pointers refer to strings owned by routeSet, which must stay alive and unchanged until
    // sip_dialog_alloc returns.
    std::vector<const char*> routeTexts;
    for (const auto& route : routeSet)
        routeTexts.push_back(route.c_str());
    return sip_dialog_alloc(dialog, uri.c_str(), to.c_str(), nullptr, aor.c_str(),
                            routeTexts.data(), static_cast<uint32_t>(routeTexts.size()));
}

std::string SipProfile::nextHopHost(const std::string& target) const {
    UriParts uri;
    // An address that cannot be parsed gives an empty host.
    if (!parseUri(outboundProxy.empty() ? target : outboundProxy, uri))
        return {};
    return uri.host;
}

int SipProfile::printContact(struct mbuf* mb, const std::string& user, enum sip_transp transport,
                             const struct sa* source, const struct sa* destination,
                             const std::string& target, struct sa* contact) const {
    struct sa address = *source;
    // Must run before the Contact is written, because the address it returns is the one the
    // Contact names.
    if (transports && destination)
        address = transports->prepareSend(transport, *source, *destination, mb,
                                          nextHopHost(target));
    // Applied last so that a discovered public address wins over the local one, but for UDP only.
    // SA_ALL requires both address and port to be set.
    if (transport == SIP_TRANSP_UDP && sa_isset(&publicAddress, SA_ALL))
        address = publicAddress;
    if (contact)
        *contact = address;
    return mbuf_printf(mb, "Contact: <sip:%s@%J%s>\r\n", user.c_str(), &address,
                       sip_transp_param(transport));
}

std::string SipProfile::contactUser(const std::string& user, const std::string& target) const {
    // For UDP the bare user is enough: libre completes the Contact from its listening address.
    if (!transports || !isStream(transport))
        return user;
    const struct sa connection = transports->connectionTowards(transport, nextHopHost(target));
    return sa_isset(&connection, SA_ALL) ? contactUri(user, connection, transport) : user;
}

std::string SipProfile::contactUser(const std::string& user, const sip_msg& request) const {
    // Goes by the request's own transport, which may differ from the profile's.
    if (!isStream(request.tp) || !sa_isset(&request.dst, SA_ALL))
        return user;
    return contactUri(user, request.dst, request.tp);
}

int SipProfile::credentials(char** user, char** password, const char*, void* arg) {
    const auto* profile = static_cast<const SipProfile*>(arg);
    // libre takes over both copies and releases them, so they must come from its own allocator, as
    // str_dup's do.
    int err = str_dup(user, profile->authUser.c_str());
    err |= str_dup(password, profile->password.c_str());
    return err;
}

bool SipProfile::answerChallenge(struct sip_auth* auth, const sip_msg& challenge,
                                 bool& answeredThisRequest) {
    if (!auth)
        return false;
    // Example for one request: the first challenge is answered here or after the reset below, and
    // either way the flag is set. If a second challenge comes and libre refuses it, the result is
    // false and the caller stops. The caller must clear the flag for each new request.
    if (sip_auth_authenticate(auth, &challenge) == 0) {
        answeredThisRequest = true;
        return true;
    }
    if (answeredThisRequest)
        return false;
    answeredThisRequest = true;
    // Forgets the realms answered so far, so libre treats the same challenge as a first one.
    sip_auth_reset(auth);
    return sip_auth_authenticate(auth, &challenge) == 0;
}

}  // namespace halvero::sip
