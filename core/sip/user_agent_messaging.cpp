// The agent's operations for instant messages and presence; the usages are in
// pager.cpp and presence.cpp.
#include "core/sip/pager.h"
#include "core/sip/presence.h"
#include "core/sip/user_agent.h"

namespace halvero::sip {

// The StackCall comes first so that the pointer and the shutdown flag are read inside it, as in
// the methods below. False covers a missing pager and a shutdown in progress as well as a failed
// send.
bool UserAgent::sendPagerMessage(const std::string& to, const std::string& text) {
    StackCall call(*loop_);
    return pager_ && !shuttingDown_ && pager_->send(to, text);
}

bool UserAgent::subscribePresence(const std::string& contact, const std::string& subject) {
    StackCall call(*loop_);
    return presence_ && !shuttingDown_ && presence_->subscribe(contact, subject);
}

// Unlike subscribePresence, this does not test shuttingDown_, so a subscription that already
// exists can still be answered while the agent shuts down; the same holds for the three methods
// below.
bool UserAgent::rejectPresenceSubscription(int subscriptionId) {
    StackCall call(*loop_);
    return presence_ && presence_->reject(subscriptionId);
}

bool UserAgent::acceptPresenceSubscription(int subscriptionId) {
    StackCall call(*loop_);
    return presence_ && presence_->accept(subscriptionId);
}

bool UserAgent::notifyPresenceOffline(int subscriptionId, const std::string& ownAddress) {
    StackCall call(*loop_);
    return presence_ && presence_->notifyOffline(subscriptionId, ownAddress);
}

bool UserAgent::notifyPresenceOnline(int subscriptionId, const std::string& ownAddress,
                                     const std::string& note) {
    StackCall call(*loop_);
    return presence_ && presence_->notifyOnline(subscriptionId, ownAddress, note);
}

}  // namespace halvero::sip
