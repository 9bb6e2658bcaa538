// Host operations on the SIP side: header features, log and presence answers. Call
// control and messaging are in halvero_core_calls.cpp.
#include "core/api/halvero_core.h"

// Passes the host's presence answers, log mode and header settings on to the inherited Core while
// holding coreLock_. Answering a subscription and reading a header need an initialized core and
// return false otherwise. Setting the log mode and adding, changing or clearing headers have no
// such check.
bool HalveroCore::rejectPresenceSubscription(int subscriptionId) {
    std::lock_guard lock(coreLock_);
    return initialized_ && Core::rejectPresenceSubscription(subscriptionId);
}

bool HalveroCore::acceptPresenceSubscription(int subscriptionId) {
    std::lock_guard lock(coreLock_);
    return initialized_ && Core::acceptPresenceSubscription(subscriptionId);
}

void HalveroCore::enableLog(int mode) {
    std::lock_guard lock(coreLock_);
    // The Core:: prefix is needed: without it the name would find this very method and recurse
    // without end.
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
