// A SIP agent for facade tests: records every command as one line of text in a call
// log that outlives it ("rejectCall 7 404 Not Found"), answers with scripted results,
// and runs a test's hook inside process() so events arrive as the real agent sends them.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/sip/agent.h"

namespace halvero::test {

// Thread: safe for the core thread and a test thread at once.
class CallLog {
public:
    void add(std::string line);
    std::vector<std::string> lines() const;
    bool contains(const std::string& line) const;
    // Position of the first line that starts with prefix, -1 when none.
    int indexOf(const std::string& prefix) const;
    int countOf(const std::string& prefix) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

struct FakeAgentScript {
    bool udpTransportResult = true;
    bool udpStunTransportResult = true;
    bool tcpTransportResult = true;
    bool tlsTransportResult = true;
    int makeCallResult = 0;
    // Each call after the first gets the previous key plus one.
    bool makeCallKeysRise = false;
    // The agent reports its shut-down done this many process() passes after shutdownDum.
    int passesUntilShutdown = 0;
    bool headerValueResult = false;
    std::string headerValue;
    // What hold and unHold answer (a re-INVITE that could be sent or not).
    bool reinviteResult = true;
    // What INFO, MESSAGE and the presence operations answer (something was sent or not).
    bool requestResult = true;
};

class FakeAgent : public sip::Agent {
public:
    FakeAgent(std::shared_ptr<CallLog> log, FakeAgentScript script = {});
    ~FakeAgent() override;

    // Runs inside every process() pass, on the thread that calls it.
    void setProcessHook(std::function<void()> hook);
    int processPasses() const { return processPasses_; }

    std::string getName() override;
    void startStackThread() override;
    void shutdownDum() override;
    bool isDumShutdown() override;
    void process() override;
    bool addUdpStunTransport(int port, int reserved, const std::string& localAddress) override;
    bool addUdpTransport(int port) override;
    bool addTcpTransport(int port, const std::string& localAddress) override;
    bool addTlsTransport(int port, const std::string& localAddress) override;
    void startUp(const std::string& aor, const std::string& password, const std::string& authName,
                 const std::string& userDomain, const std::string& sipServer, int sipServerPort,
                 const std::string& userAgent, const std::string& outboundProxy,
                 int outboundProxyPort) override;
    void registerAccount(const std::string& aor, int expiresSec) override;
    void unregisterAccount(const std::string& aor) override;
    int makeCallWithProfile(const std::string& target, const std::string& offer,
                            const sip::UserProfileRef& profile) override;
    int makeCall(const std::string& aor, const std::string& target, const std::string& offer) override;
    void endSession(int dialogKey) override;
    void endAllSessions() override;
    bool hold(int dialogKey, const std::string& offer) override;
    bool unHold(int dialogKey, const std::string& offer) override;
    bool refer(int dialogKey, const std::string& referTo) override;
    bool attendedRefer(int dialogKey, int replaceDialogKey, const std::string& referTo) override;
    bool sendInfo(int dialogKey, const sip::Contents& body) override;
    void sendProvisional(int dialogKey, int statusCode) override;
    void acceptCall(int dialogKey, int statusCode, const std::string& answer) override;
    void rejectCall(int dialogKey, int statusCode, const std::string& reason) override;
    void acceptReoffer(int dialogKey, int statusCode, const std::string& answer) override;
    void refuseReoffer(int dialogKey, int warningCode, const std::string& warningText) override;
    void acceptCallWithOffer(int dialogKey, int statusCode, const std::string& offer) override;
    void acceptRefer(int dialogKey) override;
    void rejectRefer(int dialogKey) override;
    void redirectCall(int dialogKey, const std::vector<std::string>& contacts) override;
    sip::SipRequestRef makeInviteFromRefer(int dialogKey, const sip::SipRequestRef& refer,
                                           const std::string& offer, int& inviteDialogKey) override;
    void sendReferInvite(int dialogKey, const sip::SipRequestRef& invite) override;
    void provideAnswer(int dialogKey, const std::string& answer) override;
    bool sendPagerMessage(const std::string& to, const std::string& text) override;
    bool subscribePresence(const std::string& contact, const std::string& subject) override;
    bool rejectPresenceSubscription(int subscriptionId) override;
    bool acceptPresenceSubscription(int subscriptionId) override;
    bool notifyPresenceOffline(int subscriptionId, const std::string& ownAddress) override;
    bool notifyPresenceOnline(int subscriptionId, const std::string& ownAddress,
                              const std::string& note) override;
    void enableLog(int mode) override;
    void discoverPublicAddress(const std::string& stunServer, int stunServerPort) override;
    bool getExtensionHeaderValue(const std::string& message, const std::string& headerName,
                                 char* value, int valueLength) override;
    void addExtensionHeader(const std::string& name, const std::string& value) override;
    void clearAddExtensionHeaders() override;
    void modifyHeaderValue(const std::string& name, const std::string& value) override;
    void clearModifyHeaders() override;
    void provideOffer(int dialogKey, const std::string& offer) override;
    void requestOffer(int dialogKey) override;
    void subscribeMessageSummary(const std::string& aor) override;
    void setUserData(const char* data, int length, int value) override;

private:
    void record(const std::string& line) { log_->add(line); }

    std::shared_ptr<CallLog> log_;
    FakeAgentScript script_;
    std::mutex hookMutex_;
    std::function<void()> processHook_;
    std::atomic<int> processPasses_{0};
    std::atomic<int> passesSinceShutdown_{-1};
};

}  // namespace halvero::test
