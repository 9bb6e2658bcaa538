// The SIP agent as the core facade sees it: every SIP action the facade can ask for,
// in our own types only, so that the facade and its tests never see the SIP stack.
//
// Texts are std::string. An SDP offer or answer is its body text (empty = no body).
// A name-address (NameAddr) is its text, e.g. "<sip:bob@example.com>". A dialog key is
// the int that names one call between the agent and the facade.
//
// Thread: every operation is called with the core lock held (Core::coreLock()); the
// agent reports what happens by calling Core's event operations from inside process().
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace halvero::api {
class Core;
}

namespace halvero::sip {

// A SIP request handed from one operation to another (a received REFER that becomes
// an INVITE); its body belongs to the agent.
struct SipRequest;
using SipRequestRef = std::shared_ptr<SipRequest>;

// Per-call profile settings; its body belongs to the agent.
struct UserProfile;
using UserProfileRef = std::shared_ptr<UserProfile>;

// A message body with its MIME type, e.g. {"application", "dtmf-relay", "Signal=5\r\n..."}.
struct Contents {
    std::string type;
    std::string subtype;
    std::string body;
};

class Agent {
public:
    virtual ~Agent() = default;

    // "UserAgent".
    virtual std::string getName() = 0;
    virtual void startStackThread() = 0;
    virtual void shutdownDum() = 0;
    virtual bool isDumShutdown() = 0;
    // Runs the SIP processing until no work is left; event operations are called here.
    virtual void process() = 0;

    // Transports on the local SIP port; false when the port is 0, taken or refused.
    // localAddress: the address the host chose (the only one listened on, and the
    // one requests carry), or empty for every usable address.
    virtual bool addUdpStunTransport(int port, int reserved, const std::string& localAddress) = 0;
    virtual bool addUdpTransport(int port) = 0;
    virtual bool addTcpTransport(int port, const std::string& localAddress) = 0;
    virtual bool addTlsTransport(int port, const std::string& localAddress) = 0;

    virtual void startUp(const std::string& aor, const std::string& password,
                         const std::string& authName, const std::string& userDomain,
                         const std::string& sipServer, int sipServerPort,
                         const std::string& userAgent, const std::string& outboundProxy,
                         int outboundProxyPort) = 0;
    virtual void registerAccount(const std::string& aor, int expiresSec) = 0;
    virtual void unregisterAccount(const std::string& aor) = 0;

    // Both return the new call's dialog key; makeCall gives 0 for an account that
    // startUp never saw.
    virtual int makeCallWithProfile(const std::string& target, const std::string& offer,
                                    const UserProfileRef& profile) = 0;
    virtual int makeCall(const std::string& aor, const std::string& target,
                         const std::string& offer) = 0;
    virtual void endSession(int dialogKey) = 0;
    virtual void endAllSessions() = 0;
    // Both send the offer in a re-INVITE; false when it could not be sent.
    virtual bool hold(int dialogKey, const std::string& offer) = 0;
    virtual bool unHold(int dialogKey, const std::string& offer) = 0;
    // These report whether a request or answer went out (false: unknown call or
    // subscription, refused text, or nothing could be sent).
    virtual bool sendInfo(int dialogKey, const Contents& body) = 0;
    virtual bool refer(int dialogKey, const std::string& referTo) = 0;
    virtual bool attendedRefer(int dialogKey, int replaceDialogKey, const std::string& referTo) = 0;
    virtual void sendProvisional(int dialogKey, int statusCode) = 0;
    virtual void acceptCall(int dialogKey, int statusCode, const std::string& answer) = 0;
    // The reason is the facade's wording ("Not Found"); the agent may use it as the
    // reason phrase.
    virtual void rejectCall(int dialogKey, int statusCode, const std::string& reason) = 0;
    virtual void acceptReoffer(int dialogKey, int statusCode, const std::string& answer) = 0;
    // Refuses the peer's offer in a call with 488 and a Warning (RFC 3261 20.43) of
    // warningCode and warningText; the call goes on as it was.
    virtual void refuseReoffer(int dialogKey, int warningCode, const std::string& warningText) = 0;
    virtual void acceptCallWithOffer(int dialogKey, int statusCode, const std::string& offer) = 0;
    virtual void acceptRefer(int dialogKey) = 0;
    virtual void rejectRefer(int dialogKey) = 0;
    virtual void redirectCall(int dialogKey, const std::vector<std::string>& contacts) = 0;
    // Builds the INVITE that a received REFER asks for; inviteDialogKey receives the
    // dialog key of the new call. Null when the REFER cannot be followed.
    virtual SipRequestRef makeInviteFromRefer(int dialogKey, const SipRequestRef& refer,
                                              const std::string& offer,
                                              int& inviteDialogKey) = 0;
    virtual void sendReferInvite(int dialogKey, const SipRequestRef& invite) = 0;
    virtual void provideAnswer(int dialogKey, const std::string& answer) = 0;
    virtual bool sendPagerMessage(const std::string& to, const std::string& text) = 0;
    virtual bool subscribePresence(const std::string& contact, const std::string& subject) = 0;
    virtual bool rejectPresenceSubscription(int subscriptionId) = 0;
    virtual bool acceptPresenceSubscription(int subscriptionId) = 0;
    virtual bool notifyPresenceOffline(int subscriptionId, const std::string& ownAddress) = 0;
    virtual bool notifyPresenceOnline(int subscriptionId, const std::string& ownAddress,
                                      const std::string& note) = 0;
    virtual void enableLog(int mode) = 0;
    virtual void discoverPublicAddress(const std::string& stunServer, int stunServerPort) = 0;
    // Copies the named header's value of a SIP message text into value (at most
    // valueLength bytes with its NUL).
    virtual bool getExtensionHeaderValue(const std::string& message,
                                         const std::string& headerName, char* value,
                                         int valueLength) = 0;
    virtual void addExtensionHeader(const std::string& name, const std::string& value) = 0;
    virtual void clearAddExtensionHeaders() = 0;
    virtual void modifyHeaderValue(const std::string& name, const std::string& value) = 0;
    virtual void clearModifyHeaders() = 0;
    virtual void provideOffer(int dialogKey, const std::string& offer) = 0;
    virtual void requestOffer(int dialogKey) = 0;
    virtual void subscribeMessageSummary(const std::string& aor) = 0;
    virtual void setUserData(const char* data, int length, int value) = 0;
};

// The real agent; null when it cannot be built (start-up then fails). The agent's SIP
// loop runs under core.coreLock().
std::unique_ptr<Agent> createUserAgent(api::Core& core, bool useTls);

}  // namespace halvero::sip
