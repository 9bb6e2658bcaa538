// The SIP user agent on libre: transports, the account's registration and
// message-summary subscription, and answers to out-of-dialog requests.
//
// Thread: the facade calls every Agent operation with its core lock held; each
// operation then takes the process-wide stack lock (libre's loop mutex) around its
// libre calls and pokes the loop. Lock order: core lock, then stack lock; the stack
// thread holds only the stack lock and never waits for a core lock, and nothing
// done under the stack lock waits for the network (no timer of ours fires sooner
// than 1 s after the answer it follows), so a core-lock holder waits for the stack
// lock only briefly.
// libre's handlers run on the one stack thread of the process with the stack lock
// held and never call the facade: they queue events, and process() delivers them
// in order, on the calling thread, without the stack lock, so a host that re-enters
// the core from its event sink does not block. isDumShutdown() may be called
// without the core lock.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/sip/agent.h"
#include "core/sip/dialog_keys.h"
#include "core/sip/feature_headers.h"
#include "core/sip/libre.h"
#include "core/sip/public_address_discovery.h"
#include "core/sip/registration_client.h"
#include "core/sip/sip_profile.h"
#include "core/sip/sip_uri.h"
#include "core/sip/stack_loop.h"
#include "core/sip/summary_subscription.h"
#include "core/sip/system_resolver.h"
#include "core/sip/transport_set.h"

typedef struct ssl_st SSL;

namespace halvero::sip {

class InviteSessions;
class Pager;
class Presence;
class SipEventSocket;
class Transfers;

class UserAgent final : public Agent, public RegistrationClient::Listener {
public:
    // Throws std::runtime_error when the SIP stack cannot be built.
    UserAgent(api::Core& core, bool useTls);
    ~UserAgent() override;
    UserAgent(const UserAgent&) = delete;
    UserAgent& operator=(const UserAgent&) = delete;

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
                            const UserProfileRef& profile) override;
    int makeCall(const std::string& aor, const std::string& target,
                 const std::string& offer) override;
    void endSession(int dialogKey) override;
    void endAllSessions() override;
    bool hold(int dialogKey, const std::string& offer) override;
    bool unHold(int dialogKey, const std::string& offer) override;
    bool refer(int dialogKey, const std::string& referTo) override;
    bool attendedRefer(int dialogKey, int replaceDialogKey, const std::string& referTo) override;
    bool sendInfo(int dialogKey, const Contents& body) override;
    void sendProvisional(int dialogKey, int statusCode) override;
    void acceptCall(int dialogKey, int statusCode, const std::string& answer) override;
    void rejectCall(int dialogKey, int statusCode, const std::string& reason) override;
    void refuseReoffer(int dialogKey, int warningCode, const std::string& warningText) override;
    void acceptReoffer(int dialogKey, int statusCode, const std::string& answer) override;
    void acceptCallWithOffer(int dialogKey, int statusCode, const std::string& offer) override;
    void acceptRefer(int dialogKey) override;
    void rejectRefer(int dialogKey) override;
    void redirectCall(int dialogKey, const std::vector<std::string>& contacts) override;
    SipRequestRef makeInviteFromRefer(int dialogKey, const SipRequestRef& refer,
                                      const std::string& offer, int& inviteDialogKey) override;
    void sendReferInvite(int dialogKey, const SipRequestRef& invite) override;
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

    static constexpr int kUserDataBytes = 512;
    static constexpr int kDefaultRegistrationSec = 3600;

    // The wait of each binding request and the number of tries; for tests.
    void setDiscoveryTiming(PublicAddressDiscovery::Timing timing);

    // What startUp made of its arguments; for tests and diagnostics.
    SipProfile profile() const;
    // Local port of the first transport, 0 when none was added.
    int localPort() const;

private:
    friend class InviteSessions;
    friend class Pager;
    friend class Presence;
    friend class Transfers;

    // One started account; registration and subscription live while it does.
    struct Account {
        UriParts uri;
        std::string text;  // how events name the account
        std::unique_ptr<RegistrationClient> registration;
        std::unique_ptr<SummarySubscription> summary;
        bool summaryRefused = false;  // not asked again until the next sign-in
    };

    bool addTransport(enum sip_transp transport, int port, const std::string& address);
    static void onTlsInfo(const SSL* ssl, int where, int value);
    // 400 or 505 to a request too broken to process, and the refusals of request_refusal.h;
    // true when it was one.
    bool refuseMalformed(const sip_msg& msg);
    // A raw message (a UDP datagram, or one framed from a TCP or TLS connection)
    // before libre decodes it: a request of another SIP version gets the 505 this
    // returns (empty when too broken to answer) and goes no further; nothing for
    // any other message. Never an event to the host.
    std::optional<std::string> refuseForeignVersion(const struct sa& source,
                                                    std::string_view message);
    // A message framed from a TCP or TLS connection that libre cannot decode (and would
    // close the connection over): the 400 this returns for a request, empty for one
    // too broken to answer or a response, which are dropped; nothing when libre can
    // decode it.
    std::optional<std::string> refuseUndecodable(const struct sa& source, std::string_view message);
    void queue(std::function<void(api::Core&)> event);
    // A TCP or TLS connection closed. It ends no call: the next request of a dialog
    // opens a new one. A registration whose flow it was registers again over a new one.
    void connectionClosed(enum sip_transp transport, const struct sa& peer);
    // Added and modified headers on every UDP message, the public address in its
    // Contact, and the discovery that finds it (user_agent_features.cpp).
    void prepareFeatures();
    void startRegistration(const std::string& aor, int expiresSec);
    void onPublicAddress(const std::optional<struct sa>& mapped);
    void trace(const sip_msg& msg);
    Account* accountOf(const RegistrationClient& client);
    void checkShutdownDone();

    // RegistrationClient::Listener
    void onRegistered(RegistrationClient& client, int expiresSec, const sip_msg& msg) override;
    void onRegistrationFailed(RegistrationClient& client, int statusCode, const std::string& reason,
                              const sip_msg* msg) override;
    void onUnregistered(RegistrationClient& client, const sip_msg* msg) override;

    // Out-of-dialog and subscription requests (user_agent_requests.cpp).
    static bool onRequest(const sip_msg* msg, void* arg);
    // Every datagram or stream message sent or received: the log, and the trace of
    // outgoing SUBSCRIBEs.
    static void onWire(bool outgoing, enum sip_transp transport, const struct sa* source,
                       const struct sa* destination, const uint8_t* packet, size_t length,
                       void* arg);
    bool handleRequest(const sip_msg& msg);
    void handleNotify(const sip_msg& msg, bool inSubscription);
    void readMessageSummary(const sip_msg& msg);
    void replyOptions(const sip_msg& msg);

    api::Core& core_;
    const bool useTls_;
    std::shared_ptr<StackLoop> loop_;
    std::unique_ptr<SystemResolver> resolver_;  // outlives dns_, which asks it
    struct dnsc* dns_ = nullptr;
    struct tls* tls_ = nullptr;
    struct sip* stack_ = nullptr;
    struct sip_lsnr* requests_ = nullptr;
    std::unique_ptr<TransportSet> transports_;  // under the stack lock
    int localPort_ = 0;

    SipProfile profile_;
    std::map<std::string, Account> accounts_;
    DialogKeys dialogKeys_;
    std::unique_ptr<InviteSessions> invites_;  // the calls; under the stack lock
    // Messages and presence (user_agent_messaging.cpp); under the stack lock. The
    // event socket carries every subscription, presence's and a REFER's.
    std::unique_ptr<SipEventSocket> eventSocket_;
    std::unique_ptr<Pager> pager_;
    std::unique_ptr<Presence> presence_;
    std::unique_ptr<Transfers> transfers_;  // REFERs we send; under the stack lock
    std::vector<std::function<void(api::Core&)>> events_;  // guarded by the stack lock

    FeatureHeaders features_;
    bool stunTransport_ = false;  // under the stack lock, like the three below
    std::unique_ptr<PublicAddressDiscovery> discovery_;
    std::map<std::string, int> waitingRegistrations_;  // aor -> expiry [s], until discovered

    std::atomic<bool> dumShutdown_{true};
    bool shuttingDown_ = false;

    char userData_[kUserDataBytes] = {};
    int userDataLength_ = 0;
    int userDataValue_ = 0;
};

}  // namespace halvero::sip
