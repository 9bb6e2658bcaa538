/*
 * Passes SIP commands on to the agent held in agent_, testing that pointer first so that a command
 * may arrive before an agent is created or after it is dropped. The forwarders keep no state and
 * check no arguments: dialog keys, status codes and texts reach the agent as given. A false result
 * can mean either that there is no agent or that the agent answered false, and the void commands
 * report neither. The commands are virtual, so a derived core can wrap one and still reach the
 * plain forwarding with a Core:: qualified call.
 */
#include "core/api/core.h"

namespace halvero::api {

// agent_ is declared last and is therefore destroyed first, while the lock and the wake hook still
// exist. The derived part is already gone by then, and with it the overrides of the pure virtual
// events, so a derived core whose agent may still raise events has to drop it in its own
// destructor.
Core::~Core() = default;

// The && stops at a null agent_, so the call behind it never goes through a null pointer; the
// other bool forwarders rely on the same order.
bool Core::addUdpStunTransport(int port, int reserved, const std::string& localAddress) {
    return agent_ && agent_->addUdpStunTransport(port, reserved, localAddress);
}
// Takes no local address, unlike the other three transports, so the localIP given to
// HalveroCore::initialize does not reach the agent through this call.
bool Core::addUdpTransport(int port) { return agent_ && agent_->addUdpTransport(port); }
bool Core::addTcpTransport(int port, const std::string& localAddress) {
    return agent_ && agent_->addTcpTransport(port, localAddress);
}
bool Core::addTlsTransport(int port, const std::string& localAddress) {
    return agent_ && agent_->addTlsTransport(port, localAddress);
}

// Returns nothing, so a caller that must know whether an agent exists has to test for it
// beforehand, as HalveroCore::initialize does.
void Core::startUp(const std::string& aor, const std::string& password,
                   const std::string& authName, const std::string& userDomain,
                   const std::string& sipServer, int sipServerPort,
                   const std::string& userAgent, const std::string& outboundProxy,
                   int outboundProxyPort) {
    if (agent_)
        agent_->startUp(aor, password, authName, userDomain, sipServer, sipServerPort,
                        userAgent, outboundProxy, outboundProxyPort);
}
void Core::registerAccount(const std::string& aor, int expiresSec) {
    if (agent_) agent_->registerAccount(aor, expiresSec);
}
void Core::unregisterAccount(const std::string& aor) {
    if (agent_) agent_->unregisterAccount(aor);
}
int Core::makeCallWithProfile(const std::string& target, const std::string& offer,
                              const UserProfileRef& profile) {
    return agent_ ? agent_->makeCallWithProfile(target, offer, profile) : 0;
}
int Core::makeCall(const std::string& aor, const std::string& target, const std::string& offer) {
    return agent_ ? agent_->makeCall(aor, target, offer) : 0;
}
void Core::endSession(int dialogKey) {
    if (agent_) agent_->endSession(dialogKey);
}
// Shutting down a registered core comes through here twice, once from unInitialize and once from
// unRegisterServer, so a second call with no sessions left is normal.
void Core::endAllSessions() {
    if (agent_) agent_->endAllSessions();
}
bool Core::hold(int dialogKey, const std::string& offer) {
    return agent_ && agent_->hold(dialogKey, offer);
}
bool Core::unHold(int dialogKey, const std::string& offer) {
    return agent_ && agent_->unHold(dialogKey, offer);
}
void Core::sendProvisional(int dialogKey, int statusCode) {
    if (agent_) agent_->sendProvisional(dialogKey, statusCode);
}
void Core::acceptCall(int dialogKey, int statusCode, const std::string& answer) {
    if (agent_) agent_->acceptCall(dialogKey, statusCode, answer);
}
void Core::acceptReoffer(int dialogKey, int statusCode, const std::string& answer) {
    if (agent_) agent_->acceptReoffer(dialogKey, statusCode, answer);
}
void Core::acceptCallWithOffer(int dialogKey, int statusCode, const std::string& offer) {
    if (agent_) agent_->acceptCallWithOffer(dialogKey, statusCode, offer);
}
// unInitialize calls this body as Core::rejectCall, which bypasses any override in a derived core.
void Core::rejectCall(int dialogKey, int statusCode, const std::string& reason) {
    if (agent_) agent_->rejectCall(dialogKey, statusCode, reason);
}
void Core::refuseReoffer(int dialogKey, int warningCode, const std::string& warningText) {
    if (agent_) agent_->refuseReoffer(dialogKey, warningCode, warningText);
}
bool Core::refer(int dialogKey, const std::string& referTo) {
    return agent_ && agent_->refer(dialogKey, referTo);
}
bool Core::attendedRefer(int dialogKey, int replaceDialogKey, const std::string& referTo) {
    return agent_ && agent_->attendedRefer(dialogKey, replaceDialogKey, referTo);
}
void Core::redirectCall(int dialogKey, const std::vector<std::string>& contacts) {
    if (agent_) agent_->redirectCall(dialogKey, contacts);
}
bool Core::sendInfo(int dialogKey, const Contents& body) {
    return agent_ && agent_->sendInfo(dialogKey, body);
}
void Core::acceptRefer(int dialogKey) {
    if (agent_) agent_->acceptRefer(dialogKey);
}
void Core::rejectRefer(int dialogKey) {
    if (agent_) agent_->rejectRefer(dialogKey);
}
// Without an agent inviteDialogKey is left as the caller set it, so test the returned request
// before reading the key.
SipRequestRef Core::makeInviteFromRefer(int dialogKey, const SipRequestRef& refer,
                                        const std::string& offer, int& inviteDialogKey) {
    if (!agent_) return nullptr;
    return agent_->makeInviteFromRefer(dialogKey, refer, offer, inviteDialogKey);
}
// The request is forwarded without a null test; a caller that got null from makeInviteFromRefer
// should stop there.
void Core::sendReferInvite(int dialogKey, const SipRequestRef& invite) {
    if (agent_) agent_->sendReferInvite(dialogKey, invite);
}
void Core::provideAnswer(int dialogKey, const std::string& answer) {
    if (agent_) agent_->provideAnswer(dialogKey, answer);
}
bool Core::sendPagerMessage(const std::string& to, const std::string& text) {
    return agent_ && agent_->sendPagerMessage(to, text);
}
bool Core::subscribePresence(const std::string& contact, const std::string& subject) {
    return agent_ && agent_->subscribePresence(contact, subject);
}
bool Core::rejectPresenceSubscription(int subscriptionId) {
    return agent_ && agent_->rejectPresenceSubscription(subscriptionId);
}
bool Core::acceptPresenceSubscription(int subscriptionId) {
    return agent_ && agent_->acceptPresenceSubscription(subscriptionId);
}
bool Core::notifyPresenceOffline(int subscriptionId, const std::string& ownAddress) {
    return agent_ && agent_->notifyPresenceOffline(subscriptionId, ownAddress);
}
bool Core::notifyPresenceOnline(int subscriptionId, const std::string& ownAddress,
                                const std::string& note) {
    return agent_ && agent_->notifyPresenceOnline(subscriptionId, ownAddress, note);
}
// The mode is not remembered here: set while there is no agent, it is lost and not applied to one
// created later.
void Core::enableLog(int mode) {
    if (agent_) agent_->enableLog(mode);
}
void Core::subscribeMessageSummary(const std::string& aor) {
    if (agent_) agent_->subscribeMessageSummary(aor);
}
void Core::provideOffer(int dialogKey, const std::string& offer) {
    if (agent_) agent_->provideOffer(dialogKey, offer);
}
void Core::requestOffer(int dialogKey) {
    if (agent_) agent_->requestOffer(dialogKey);
}
// The port is forwarded as it is, so a 0 meaning "default" must be replaced first, as
// registerServer does.
void Core::discoverPublicAddress(const std::string& stunServer, int stunServerPort) {
    if (agent_) agent_->discoverPublicAddress(stunServer, stunServerPort);
}
bool Core::getExtensionHeaderValue(const std::string& message, const std::string& headerName,
                                   char* value, int valueLength) {
    // Returns before value is touched, so the buffer keeps its old content and is not terminated
    // here.
    if (!agent_) return false;
    // Both copies must be complete before the call: if value pointed into the storage of
    // headerName, writing the result would change the name while it is still being read.
    const std::string messageCopy = message;
    const std::string nameCopy = headerName;
    return agent_->getExtensionHeaderValue(messageCopy, nameCopy, value, valueLength);
}
// Nothing is stored in the core, so a header added before an agent exists is not replayed to it
// later.
void Core::addExtensionHeader(const std::string& name, const std::string& value) {
    if (agent_) agent_->addExtensionHeader(name, value);
}
void Core::clearAddExtensionHeaders() {
    if (agent_) agent_->clearAddExtensionHeaders();
}
void Core::modifyHeaderValue(const std::string& name, const std::string& value) {
    if (agent_) agent_->modifyHeaderValue(name, value);
}
void Core::clearModifyHeaders() {
    if (agent_) agent_->clearModifyHeaders();
}

// The events nothing in the core reacts to.
void Core::onEarlyMedia(int, const std::string&) {}
// These have empty bodies instead of being pure virtual, so a derived core overrides just the ones
// it wants.
void Core::onConnected(int) {}
void Core::onReserved1(int, int) {}
void Core::onReserved2(int) {}
void Core::onReserved3(int, int) {}
void Core::onReferAccepted(int) {}
void Core::onReferRejected(int, int) {}
void Core::onReserved4(int) {}
void Core::onReserved5(int) {}

}  // namespace halvero::api
