// The host's added and modified headers, and the public address of the SIP socket.
#include "core/sip/invite_sessions.h"
#include "core/sip/legacy_branch.h"
#include "core/sip/sip_log.h"
#include "core/sip/user_agent.h"

namespace halvero::sip {
namespace {

// The result carries host and port together, since libre's %J prints both, with an IPv6 host in
// brackets.
std::string hostPort(const struct sa& address) {
    char text[64] = "";
    re_snprintf(text, sizeof(text), "%J", &address);
    return text;
}

}  // namespace

// The callbacks read the agent's members when they run, so a public address or header set later
// takes effect without installing them again.
void UserAgent::prepareFeatures() {
    // One rewrite for every transport: the public address is the UDP socket's alone.
    transports_->rewriteOutgoing([this](enum sip_transp transport, const struct sa& local,
                                        std::string_view message) {
        // Stays empty while no step has changed the text. Each step reads the previous step's
        // result if there is one, else the original message, and returns a string of its own, so
        // out is replaced only after the view into it has been used.
        std::optional<std::string> out;
        // SA_ALL asks for both address and port; until both are set this step is skipped.
        if (transport == SIP_TRANSP_UDP && sa_isset(&profile_.publicAddress, SA_ALL))
            out = contactWithPublicAddress(message, hostPort(local),
                                           hostPort(profile_.publicAddress));
        if (auto unmade = withoutLegacyBranch(out ? std::string_view(*out) : message))
            out = std::move(unmade);
        if (invites_) {
            if (auto warned = invites_->warnRefusal(out ? std::string_view(*out) : message, hostPort(local)))
                out = std::move(warned);
        }
        // Last in the chain, so the host's headers are applied to the text as the earlier steps
        // leave it.
        if (auto rewritten = features_.apply(out ? std::string_view(*out) : message))
            out = std::move(rewritten);
        return out;
    });
    discovery_ = std::make_unique<PublicAddressDiscovery>(
        dns_,
        [this](const struct sa& server) { return transports_->udpSocketTowards(server); },
        [this](const std::optional<struct sa>& mapped) { onPublicAddress(mapped); },
        PublicAddressDiscovery::Timing{});
}

void UserAgent::setDiscoveryTiming(PublicAddressDiscovery::Timing timing) {
    StackCall call(*loop_);
    // The timing is handed over at construction, so changing it takes a new object, whose
    // callbacks must match those in prepareFeatures.
    discovery_ = std::make_unique<PublicAddressDiscovery>(
        dns_,
        [this](const struct sa& server) { return transports_->udpSocketTowards(server); },
        [this](const std::optional<struct sa>& mapped) { onPublicAddress(mapped); }, timing);
}

void UserAgent::discoverPublicAddress(const std::string& stunServer, int stunServerPort) {
    StackCall call(*loop_);
    // Over TLS, or plain UDP, there is no STUN transport to ask from.
    if (!stunTransport_ || stunServer.empty() || !discovery_)
        return;
    // While the discovery runs, registerAccount parks registrations in waitingRegistrations_ until
    // onPublicAddress starts them.
    discovery_->start(stunServer, stunServerPort);
}

void UserAgent::onPublicAddress(const std::optional<struct sa>& mapped) {
    // A discovery that found nothing keeps what an earlier one found.
    if (mapped)
        profile_.publicAddress = *mapped;
    std::map<std::string, int> waiting;
    // Emptying the member first means each parked registration is started once, from a local map.
    // An account removed meanwhile is skipped by startRegistration.
    waiting.swap(waitingRegistrations_);
    for (const auto& [aor, expiresSec] : waiting)
        startRegistration(aor, expiresSec);
}

bool UserAgent::getExtensionHeaderValue(const std::string& message, const std::string& headerName,
                                        char* value, int valueLength) {
    return copyHeaderValue(message, headerName, value, valueLength);
}

void UserAgent::addExtensionHeader(const std::string& name, const std::string& value) {
    features_.addHeader(name, value);
}
void UserAgent::clearAddExtensionHeaders() { features_.clearAddHeaders(); }
void UserAgent::modifyHeaderValue(const std::string& name, const std::string& value) {
    features_.modifyHeader(name, value);
}
void UserAgent::clearModifyHeaders() { features_.clearModifyHeaders(); }

}  // namespace halvero::sip
