/*
 * Turns each agent command into one text line in a shared call log and answers from the script,
 * without any SIP traffic. Most commands follow one pattern: join the name and arguments with
 * spaces, record the line, return a scripted value. The process() passes drive the rest: they run
 * the test's hook and, once shutdownDum has been called, count towards the point where
 * isDumShutdown turns true. The polled calls process(), isDumShutdown() and getName() leave no
 * line, so they don't flood the log.
 */
#include "support/fake_agent.h"

#include <algorithm>
#include <cstring>

namespace halvero::test {

void CallLog::add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
}

// Returns a copy made under the lock, so a test can walk it while another thread keeps adding
// lines.
std::vector<std::string> CallLog::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

bool CallLog::contains(const std::string& line) const {
    std::lock_guard lock(mutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
}

// rfind with position 0 can match only at the start of a line, so it is a prefix test that doesn't
// scan the rest. An empty prefix matches the first line, if there is one.
int CallLog::indexOf(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    return -1;
}

// Counts by plain prefix, not by whole command: "makeCall" also counts "makeCallWithProfile"
// lines, while "makeCall " with a trailing space does not.
int CallLog::countOf(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& line) {
        return line.rfind(prefix, 0) == 0;
    }));
}

namespace {

// The space goes in before a part as soon as the line has text, even if that part is empty. An
// empty localAddress thus gives "addTcpTransport 5060 " with a trailing space, which an exact
// match through CallLog::contains has to include.
std::string join(std::initializer_list<std::string> parts) {
    std::string line;
    for (const std::string& part : parts) {
        if (!line.empty()) line += ' ';
        line += part;
    }
    return line;
}

std::string n(int value) { return std::to_string(value); }

}  // namespace

// The log must not be null: the constructor body already writes to it.
FakeAgent::FakeAgent(std::shared_ptr<CallLog> log, FakeAgentScript script)
    : log_(std::move(log)), script_(std::move(script)) {
    record("created");
}

// The body runs before the members are released, so log_ is still valid here, and a test that
// shares the log can see the line after the agent is gone.
FakeAgent::~FakeAgent() { record("destroyed"); }

// A process() pass that has already copied the previous hook still runs that one; the new hook
// takes effect from the next copy.
void FakeAgent::setProcessHook(std::function<void()> hook) {
    std::lock_guard lock(hookMutex_);
    processHook_ = std::move(hook);
}

std::string FakeAgent::getName() { return "UserAgent"; }
void FakeAgent::startStackThread() { record("startStackThread"); }

void FakeAgent::shutdownDum() {
    record("shutdownDum");
    // Moves the counter from -1, meaning no shutdown asked for, to 0, which lets process() start
    // counting. A second call restarts the count.
    passesSinceShutdown_ = 0;
}

bool FakeAgent::isDumShutdown() {
    // One read of the atomic, so both comparisons judge the same value. With passesUntilShutdown
    // at 2 the answer is false at 0 and 1 passes and true from 2; with the default 0 it is true
    // right after shutdownDum.
    const int passes = passesSinceShutdown_;
    return passes >= 0 && passes >= script_.passesUntilShutdown;
}

void FakeAgent::process() {
    // Counted before the hook runs, so a hook that reads processPasses() sees the current pass
    // included.
    ++processPasses_;
    if (passesSinceShutdown_ >= 0) ++passesSinceShutdown_;
    // The hook is copied under the lock but called after its release. Calling it with hookMutex_
    // held would deadlock a hook that calls setProcessHook, since std::mutex is not recursive.
    std::function<void()> hook;
    {
        std::lock_guard lock(hookMutex_);
        hook = processHook_;
    }
    if (hook) hook();
}

// The four transport calls each have their own scripted result, so a test can fail one kind and
// let the others succeed. The attempt is logged either way.
bool FakeAgent::addUdpStunTransport(int port, int reserved, const std::string& localAddress) {
    record(join({"addUdpStunTransport", n(port), n(reserved), localAddress}));
    return script_.udpStunTransportResult;
}
bool FakeAgent::addUdpTransport(int port) {
    record(join({"addUdpTransport", n(port)}));
    return script_.udpTransportResult;
}
bool FakeAgent::addTcpTransport(int port, const std::string& localAddress) {
    record(join({"addTcpTransport", n(port), localAddress}));
    return script_.tcpTransportResult;
}
bool FakeAgent::addTlsTransport(int port, const std::string& localAddress) {
    record(join({"addTlsTransport", n(port), localAddress}));
    return script_.tlsTransportResult;
}
void FakeAgent::startUp(const std::string& aor, const std::string& password,
                        const std::string& authName, const std::string& userDomain,
                        const std::string& sipServer, int sipServerPort,
                        const std::string& userAgent, const std::string& outboundProxy,
                        int outboundProxyPort) {
    // Arguments are logged in parameter order. An empty one, such as no outboundProxy, shows as
    // two spaces in a row.
    record(join({"startUp", aor, password, authName, userDomain, sipServer, n(sipServerPort),
                 userAgent, outboundProxy, n(outboundProxyPort)}));
}
void FakeAgent::registerAccount(const std::string& aor, int expiresSec) {
    record(join({"registerAccount", aor, n(expiresSec)}));
}
void FakeAgent::unregisterAccount(const std::string& aor) { record(join({"unregisterAccount", aor})); }
// The profile is left out of the line. The key is returned as it stands: makeCallKeysRise has no
// effect here, though earlier makeCall calls may have raised the stored value.
int FakeAgent::makeCallWithProfile(const std::string& target, const std::string& offer,
                                   const sip::UserProfileRef&) {
    record(join({"makeCallWithProfile", target, offer}));
    return script_.makeCallResult;
}
int FakeAgent::makeCall(const std::string& aor, const std::string& target, const std::string& offer) {
    record(join({"makeCall", aor, target, offer}));
    // The post-increment returns the current key and stores the next: a result of 7 gives 7, 8, 9
    // on successive calls. A result of 0 is left alone, so it stays 0 on each call.
    return script_.makeCallKeysRise && script_.makeCallResult != 0 ? script_.makeCallResult++
                                                                  : script_.makeCallResult;
}
void FakeAgent::endSession(int dialogKey) { record(join({"endSession", n(dialogKey)})); }
void FakeAgent::endAllSessions() { record("endAllSessions"); }
// Shares reinviteResult with unHold, so the script can't make one succeed and the other fail.
bool FakeAgent::hold(int dialogKey, const std::string& offer) {
    record(join({"hold", n(dialogKey), offer}));
    return script_.reinviteResult;
}
bool FakeAgent::unHold(int dialogKey, const std::string& offer) {
    record(join({"unHold", n(dialogKey), offer}));
    return script_.reinviteResult;
}
// requestResult is shared by the transfer, INFO, pager message and presence calls; changing it in
// the script changes the answer of them all.
bool FakeAgent::refer(int dialogKey, const std::string& referTo) {
    record(join({"refer", n(dialogKey), referTo}));
    return script_.requestResult;
}
bool FakeAgent::attendedRefer(int dialogKey, int replaceDialogKey, const std::string& referTo) {
    record(join({"attendedRefer", n(dialogKey), n(replaceDialogKey), referTo}));
    return script_.requestResult;
}
bool FakeAgent::sendInfo(int dialogKey, const sip::Contents& body) {
    // Gives a line such as "sendInfo 7 application/dtmf-relay Signal=5". The body goes in
    // unchanged, so line breaks in it become part of the one log entry.
    record(join({"sendInfo", n(dialogKey), body.type + "/" + body.subtype, body.body}));
    return script_.requestResult;
}
void FakeAgent::sendProvisional(int dialogKey, int statusCode) {
    record(join({"sendProvisional", n(dialogKey), n(statusCode)}));
}
void FakeAgent::acceptCall(int dialogKey, int statusCode, const std::string& answer) {
    record(join({"acceptCall", n(dialogKey), n(statusCode), answer}));
}
void FakeAgent::rejectCall(int dialogKey, int statusCode, const std::string& reason) {
    record(join({"rejectCall", n(dialogKey), n(statusCode), reason}));
}
void FakeAgent::refuseReoffer(int dialogKey, int warningCode, const std::string& warningText) {
    record(join({"refuseReoffer", n(dialogKey), n(warningCode), warningText}));
}
void FakeAgent::acceptReoffer(int dialogKey, int statusCode, const std::string& answer) {
    record(join({"acceptReoffer", n(dialogKey), n(statusCode), answer}));
}
void FakeAgent::acceptCallWithOffer(int dialogKey, int statusCode, const std::string& offer) {
    record(join({"acceptCallWithOffer", n(dialogKey), n(statusCode), offer}));
}
void FakeAgent::acceptRefer(int dialogKey) { record(join({"acceptRefer", n(dialogKey)})); }
void FakeAgent::rejectRefer(int dialogKey) { record(join({"rejectRefer", n(dialogKey)})); }
void FakeAgent::redirectCall(int dialogKey, const std::vector<std::string>& contacts) {
    std::string line = "redirectCall " + n(dialogKey);
    // The contacts follow in the given order; with none the line is just "redirectCall 7".
    for (const std::string& contact : contacts) line += " " + contact;
    record(line);
}
// Hands out the scripted key through inviteDialogKey but no request object. Callers must cope with
// the null reference; sendReferInvite accepts it because it ignores its request argument.
sip::SipRequestRef FakeAgent::makeInviteFromRefer(int dialogKey, const sip::SipRequestRef&,
                                                  const std::string& offer, int& inviteDialogKey) {
    record(join({"makeInviteFromRefer", n(dialogKey), offer}));
    inviteDialogKey = script_.makeCallResult;
    return nullptr;
}
void FakeAgent::sendReferInvite(int dialogKey, const sip::SipRequestRef&) {
    record(join({"sendReferInvite", n(dialogKey)}));
}
void FakeAgent::provideAnswer(int dialogKey, const std::string& answer) {
    record(join({"provideAnswer", n(dialogKey), answer}));
}
bool FakeAgent::sendPagerMessage(const std::string& to, const std::string& text) {
    record(join({"sendPagerMessage", to, text}));
    return script_.requestResult;
}
bool FakeAgent::subscribePresence(const std::string& contact, const std::string& subject) {
    record(join({"subscribePresence", contact, subject}));
    return script_.requestResult;
}
bool FakeAgent::rejectPresenceSubscription(int subscriptionId) {
    record(join({"rejectPresenceSubscription", n(subscriptionId)}));
    return script_.requestResult;
}
bool FakeAgent::acceptPresenceSubscription(int subscriptionId) {
    record(join({"acceptPresenceSubscription", n(subscriptionId)}));
    return script_.requestResult;
}
bool FakeAgent::notifyPresenceOffline(int subscriptionId, const std::string& ownAddress) {
    record(join({"notifyPresenceOffline", n(subscriptionId), ownAddress}));
    return script_.requestResult;
}
bool FakeAgent::notifyPresenceOnline(int subscriptionId, const std::string& ownAddress,
                                     const std::string& note) {
    record(join({"notifyPresenceOnline", n(subscriptionId), ownAddress, note}));
    return script_.requestResult;
}
void FakeAgent::enableLog(int mode) { record(join({"enableLog", n(mode)})); }
void FakeAgent::discoverPublicAddress(const std::string& stunServer, int stunServerPort) {
    record(join({"discoverPublicAddress", stunServer, n(stunServerPort)}));
}
bool FakeAgent::getExtensionHeaderValue(const std::string& message, const std::string& headerName,
                                        char* value, int valueLength) {
    // Logged before the checks, so failed lookups appear too. The length is the caller's buffer
    // size.
    record(join({"getExtensionHeaderValue", message, headerName, n(valueLength)}));
    if (!script_.headerValueResult) return false;
    // The value needs one byte more than its size for the terminator: "abc" fits a length of 4 but
    // not 3. Testing for zero or less first keeps a negative length from turning into a huge
    // size_t in the cast.
    if (valueLength <= 0 || script_.headerValue.size() >= static_cast<std::size_t>(valueLength))
        return false;
    // The extra byte copies the terminating null. On the false returns above the caller's buffer
    // is untouched.
    std::memcpy(value, script_.headerValue.c_str(), script_.headerValue.size() + 1);
    return true;
}
void FakeAgent::addExtensionHeader(const std::string& name, const std::string& value) {
    record(join({"addExtensionHeader", name, value}));
}
void FakeAgent::clearAddExtensionHeaders() { record("clearAddExtensionHeaders"); }
void FakeAgent::modifyHeaderValue(const std::string& name, const std::string& value) {
    record(join({"modifyHeaderValue", name, value}));
}
void FakeAgent::clearModifyHeaders() { record("clearModifyHeaders"); }
void FakeAgent::provideOffer(int dialogKey, const std::string& offer) {
    record(join({"provideOffer", n(dialogKey), offer}));
}
void FakeAgent::requestOffer(int dialogKey) { record(join({"requestOffer", n(dialogKey)})); }
void FakeAgent::subscribeMessageSummary(const std::string& aor) {
    record(join({"subscribeMessageSummary", aor}));
}
// The data pointer is neither read nor logged, so a test can check only the length and the value.
void FakeAgent::setUserData(const char*, int length, int value) {
    record(join({"setUserData", n(length), n(value)}));
}

}  // namespace halvero::test
