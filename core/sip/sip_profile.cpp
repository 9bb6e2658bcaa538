#include "core/sip/sip_profile.h"

namespace halvero::sip {
namespace {

std::string withTransport(std::string uri, enum sip_transp transport) {
    if (transport == SIP_TRANSP_UDP || uri.find(";transport=") != std::string::npos)
        return uri;
    return uri + sip_transp_param(transport);
}

}  // namespace

std::string SipProfile::requestUri(const std::string& uri) const {
    return withTransport(uri, transport);
}

std::vector<std::string> SipProfile::routes() const {
    if (outboundProxy.empty())
        return {};
    return {"<" + withTransport(outboundProxy, transport) + ";lr>"};
}

std::string SipProfile::userAgentHeader() const {
    if (userAgent.empty())
        return {};
    return "User-Agent: " + userAgent + "\r\n";
}

int SipProfile::newDialog(struct sip_dialog** dialog, const std::string& target,
                          const std::string& to) const {
    const std::string uri = requestUri(target);
    const std::vector<std::string> routeSet = routes();
    std::vector<const char*> routeTexts;
    for (const auto& route : routeSet)
        routeTexts.push_back(route.c_str());
    return sip_dialog_alloc(dialog, uri.c_str(), to.c_str(), nullptr, aor.c_str(),
                            routeTexts.data(), static_cast<uint32_t>(routeTexts.size()));
}

int SipProfile::printContact(struct mbuf* mb, const std::string& user, enum sip_transp transport,
                             const struct sa* source) {
    return mbuf_printf(mb, "Contact: <sip:%s@%J%s>\r\n", user.c_str(), source,
                       sip_transp_param(transport));
}

int SipProfile::credentials(char** user, char** password, const char*, void* arg) {
    const auto* profile = static_cast<const SipProfile*>(arg);
    int err = str_dup(user, profile->authUser.c_str());
    err |= str_dup(password, profile->password.c_str());
    return err;
}

}  // namespace halvero::sip
