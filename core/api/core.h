// The core as the SIP agent sees it. Command operations forward to the agent (doing
// nothing, or answering false / 0 / null, while there is none); event operations are
// what the agent calls when something happens in the SIP stack.
//
// Thread: command operations are called with the core lock held. Event operations are
// called by the agent from inside Agent::process(), on the core thread with the core
// lock held, or on the thread that shuts the core down; onDtmf also comes from the
// core thread's DTMF poll without the lock.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/sip/agent.h"

namespace halvero::api {

using sip::Agent;
using sip::Contents;
using sip::SipRequestRef;
using sip::UserProfileRef;

class Core {
public:
    virtual ~Core();

    // Recursive: the facade re-enters it, and the agent's SIP loop runs under it.
    std::recursive_mutex& coreLock() { return coreLock_; }
    Agent* agent() const { return agent_.get(); }

    // Commands, each forwarding to the agent operation of the same name.
    virtual bool addUdpStunTransport(int port, int reserved, const std::string& localAddress);
    virtual bool addUdpTransport(int port);
    virtual bool addTcpTransport(int port, const std::string& localAddress = {});
    virtual bool addTlsTransport(int port, const std::string& localAddress = {});
    virtual void startUp(const std::string& aor, const std::string& password,
                         const std::string& authName, const std::string& userDomain,
                         const std::string& sipServer, int sipServerPort,
                         const std::string& userAgent, const std::string& outboundProxy,
                         int outboundProxyPort);
    virtual void registerAccount(const std::string& aor, int expiresSec);
    virtual void unregisterAccount(const std::string& aor);
    virtual int makeCallWithProfile(const std::string& target, const std::string& offer,
                                    const UserProfileRef& profile);
    virtual int makeCall(const std::string& aor, const std::string& target,
                         const std::string& offer);
    virtual void endSession(int dialogKey);
    virtual void endAllSessions();
    virtual bool hold(int dialogKey, const std::string& offer);
    virtual bool unHold(int dialogKey, const std::string& offer);
    virtual void sendProvisional(int dialogKey, int statusCode);
    virtual void acceptCall(int dialogKey, int statusCode, const std::string& answer);
    virtual void acceptReoffer(int dialogKey, int statusCode, const std::string& answer);
    virtual void acceptCallWithOffer(int dialogKey, int statusCode, const std::string& offer);
    virtual void rejectCall(int dialogKey, int statusCode, const std::string& reason);
    virtual void refuseReoffer(int dialogKey, int warningCode, const std::string& warningText);
    virtual bool refer(int dialogKey, const std::string& referTo);
    virtual bool attendedRefer(int dialogKey, int replaceDialogKey, const std::string& referTo);
    virtual void redirectCall(int dialogKey, const std::vector<std::string>& contacts);
    virtual bool sendInfo(int dialogKey, const Contents& body);
    virtual void acceptRefer(int dialogKey);
    virtual void rejectRefer(int dialogKey);
    virtual SipRequestRef makeInviteFromRefer(int dialogKey, const SipRequestRef& refer,
                                              const std::string& offer, int& inviteDialogKey);
    virtual void sendReferInvite(int dialogKey, const SipRequestRef& invite);
    virtual void provideAnswer(int dialogKey, const std::string& answer);
    virtual bool sendPagerMessage(const std::string& to, const std::string& text);
    virtual bool subscribePresence(const std::string& contact, const std::string& subject);
    virtual bool rejectPresenceSubscription(int subscriptionId);
    virtual bool acceptPresenceSubscription(int subscriptionId);
    virtual bool notifyPresenceOffline(int subscriptionId, const std::string& ownAddress);
    virtual bool notifyPresenceOnline(int subscriptionId, const std::string& ownAddress,
                                      const std::string& note);
    virtual void enableLog(int mode);
    virtual void subscribeMessageSummary(const std::string& aor);
    virtual void provideOffer(int dialogKey, const std::string& offer);
    virtual void requestOffer(int dialogKey);
    virtual void discoverPublicAddress(const std::string& stunServer, int stunServerPort);
    // Copies both texts before forwarding, so the caller's buffers may alias value.
    virtual bool getExtensionHeaderValue(const std::string& message,
                                         const std::string& headerName, char* value,
                                         int valueLength);
    virtual void addExtensionHeader(const std::string& name, const std::string& value);
    virtual void clearAddExtensionHeaders();
    virtual void modifyHeaderValue(const std::string& name, const std::string& value);
    virtual void clearModifyHeaders();

    // The agent has queued work for process(): the core may start its next pass now
    // instead of at its next regular one. Called from any thread, with or without the
    // stack lock; runs the hook a derived core set, which takes no lock the caller could
    // hold the other way round. Not virtual, as the agent may call it while a derived
    // core is being destroyed around it.
    void wakeCoreThread() {
        if (wakeHook_) wakeHook_();
    }

    // Events. An empty offer, answer or description means the message had none.
    virtual void onRegisterSuccess(const std::string& aor, int statusCode) = 0;
    virtual void onUnregistered(const std::string& aor) = 0;
    virtual void onRegisterFailure(const std::string& aor, int statusCode,
                                   const std::string& reason) = 0;
    virtual void onInviteTrying(int dialogKey, const std::string& remoteAddress,
                                const std::string& localAddress, int statusCode) = 0;
    virtual void onInviteIncoming(int dialogKey, const std::string& remoteAddress,
                                  const std::string& localAddress, const std::string& offer) = 0;
    virtual void onReplacingInviteAnswer(int dialogKey) = 0;
    virtual void onReplacingInviteIncoming(int dialogKey, int replacedDialogKey,
                                           const std::string& remoteAddress,
                                           const std::string& localAddress,
                                           const std::string& offer) = 0;
    virtual void onInviteFailure(int dialogKey, int statusCode, const std::string& reason) = 0;
    virtual void onEarlyMedia(int dialogKey, const std::string& description);
    virtual void onInviteRinging(int dialogKey, const std::string& description) = 0;
    virtual void onConnected(int dialogKey);
    virtual void onInviteAnswered(int dialogKey, int statusCode, const std::string& answer) = 0;
    virtual void onTransferNotify(int dialogKey, int sipfragStatus, const std::string& reason) = 0;
    virtual void onInviteTimeout(int dialogKey) = 0;
    virtual void onInviteClosed(int dialogKey, const std::string& reason) = 0;
    // statusCode: the response's code when the offer came in a response, 0 in a request.
    virtual void onReoffer(int dialogKey, int statusCode, const std::string& offer) = 0;
    virtual void onOfferRequired(int dialogKey) = 0;
    virtual void onOfferRejected(int dialogKey) = 0;
    virtual void onReserved1(int first, int second);
    virtual void onReserved2(int value);
    virtual void onReserved3(int first, int second);
    // referTo: the URI of the REFER's Refer-To header.
    virtual void onReferReceived(int dialogKey, const SipRequestRef& refer,
                                 const std::string& referTo) = 0;
    virtual void onReferAccepted(int dialogKey);
    virtual void onReferRejected(int dialogKey, int statusCode);
    virtual void onReserved4(int value);
    virtual void onPagerSuccess(const std::string& body, const std::string& from,
                                const std::string& to) = 0;
    virtual void onPagerFailure(const std::string& body, const std::string& from,
                                const std::string& to, int statusCode,
                                const std::string& reason) = 0;
    virtual void onPagerMessage(const std::string& from, const std::string& to,
                                const std::string& body) = 0;
    virtual void onSipMessage(int dialogKey, const std::string& message) = 0;
    // tone: RFC 2833 event number, 0-9, 10 '*', 11 '#'.
    virtual void onDtmf(int dialogKey, int tone) = 0;
    virtual void onVoiceMessageWaiting(bool waiting, const std::string& account, int urgentNew,
                                       int urgentOld, int newCount, int oldCount) = 0;
    virtual void onFaxMessageWaiting(bool anyFax, const std::string& account, int urgentNew,
                                     int urgentOld, int newCount, int oldCount) = 0;
    virtual void onPresenceSubscribe(int subscriptionId, const std::string& subscriber,
                                     const std::string& subject) = 0;
    virtual void onReserved5(int value);
    virtual void onPresenceOnline(const std::string& contact, const std::string& note) = 0;
    virtual void onPresenceOffline(const std::string& contact) = 0;

protected:
    // Set before any agent exists; outlives the agent (declared before it).
    void setWakeHook(std::function<void()> hook) { wakeHook_ = std::move(hook); }

    std::recursive_mutex coreLock_;
    std::function<void()> wakeHook_;
    std::unique_ptr<Agent> agent_;
};

}  // namespace halvero::api
