// Host operations on the SIP side: header features, log, presence answers, and the call
// control and messaging entry points, which are completed together with call handling.
#include "core/api/halvero_core.h"

void HalveroCore::rejectPresenceSubscription(int subscriptionId) {
    std::lock_guard lock(coreLock_);
    if (initialized_) Core::rejectPresenceSubscription(subscriptionId);
}

void HalveroCore::acceptPresenceSubscription(int subscriptionId) {
    std::lock_guard lock(coreLock_);
    if (initialized_) Core::acceptPresenceSubscription(subscriptionId);
}

void HalveroCore::enableLog(int mode) {
    std::lock_guard lock(coreLock_);
    Core::enableLog(mode);
}

bool HalveroCore::getExtensionHeaderValue(const std::string& message, const std::string& headerName,
                                          char* value, int valueLength) {
    std::lock_guard lock(coreLock_);
    if (!initialized_) return false;
    return Core::getExtensionHeaderValue(message, headerName, value, valueLength);
}

void HalveroCore::clearAddExtensionHeaders() {
    std::lock_guard lock(coreLock_);
    Core::clearAddExtensionHeaders();
}

void HalveroCore::clearModifyHeaders() {
    std::lock_guard lock(coreLock_);
    Core::clearModifyHeaders();
}

void HalveroCore::addHeader(const std::string& name, const std::string& value) {
    std::lock_guard lock(coreLock_);
    addExtensionHeader(name, value);
}

void HalveroCore::modifyHeader(const std::string& name, const std::string& value) {
    std::lock_guard lock(coreLock_);
    modifyHeaderValue(name, value);
}

int HalveroCore::call(const std::string&, bool) { return 0; }
void HalveroCore::rejectCall(SessionId, int, const std::string&) {}
bool HalveroCore::answerCall(SessionId) { return false; }
void HalveroCore::terminateCall(SessionId) {}
void HalveroCore::sendDTMF(SessionId, char) {}
bool HalveroCore::hold(SessionId) { return false; }
bool HalveroCore::unHold(SessionId) { return false; }
bool HalveroCore::refer(SessionId, const std::string&) { return false; }
bool HalveroCore::attendedRefer(SessionId, SessionId, const std::string&) { return false; }
bool HalveroCore::startConference(const std::vector<int>&) { return false; }
bool HalveroCore::stopConference(const std::vector<int>&) { return false; }
bool HalveroCore::updateInvite(SessionId) { return false; }
void HalveroCore::enableCallForwarding(int, const std::string&) {}
void HalveroCore::disableCallForwarding() {}
bool HalveroCore::sendPagerMessage(const char*, const char*) { return false; }
bool HalveroCore::presenceSubscribeContact(const std::string&, const std::string&) { return false; }
void HalveroCore::presenceOffline(int) {}
void HalveroCore::presenceOnline(int, const std::string&) {}
