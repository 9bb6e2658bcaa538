// Presence (RFC 3856) on the agent's sipevent listener, both ways.
//
// As watcher: a SUBSCRIBE for "presence" per contact; its NOTIFYs are answered
// statefully (a retransmission is answered again by the stack and reported to
// nobody) and reported as the contact online with a note or offline, naming the
// contact by the address we subscribed to. A terminating NOTIFY reports offline once,
// though libre hands it to both the notify and the close handler.
//
// As presentity: each SUBSCRIBE for "presence" is reported under an id no other live
// subscriber holds and waits for the host's decision without an answer (a server
// transaction holds its retransmissions back). A decision that has not come within
// kDecisionWait is answered 202 with a "pending" NOTIFY; the host's later accept
// then sends "active", its refusal "terminated;reason=rejected".
//
// Thread: every operation with the stack lock held; handlers run on the stack thread
// and only queue facade events through the agent.
#pragma once

#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "core/sip/libre.h"

namespace halvero::sip {

class SipEventSocket;
class UserAgent;

class Presence {
public:
    // Below the 32 s a watcher's UDP transaction waits for our answer.
    static constexpr std::chrono::milliseconds kDecisionWait{20000};
    static constexpr uint32_t kExpiresSec = 3600;
    // The tuple id of the documents we send.
    static constexpr const char* kTupleId = "02EABC";

    Presence(UserAgent& agent, SipEventSocket& socket);
    ~Presence();
    Presence(const Presence&) = delete;
    Presence& operator=(const Presence&) = delete;

    // Each returns false when nothing was sent: unknown id, a text with CR, LF or NUL,
    // a decision already taken, or libre refused.
    bool subscribe(const std::string& contact, const std::string& subject);
    bool accept(int subscriptionId);
    bool reject(int subscriptionId);
    bool notifyOnline(int subscriptionId, const std::string& ownAddress, const std::string& note);
    bool notifyOffline(int subscriptionId, const std::string& ownAddress);

private:
    struct Watch;
    struct Subscriber;

    void onSubscribe(const sip_msg& msg);
    bool acceptWith(Subscriber& subscriber, bool pendingOnly);
    bool notify(Subscriber& subscriber, const std::string& ownAddress, bool online,
                const std::string& note);
    void erase(int subscriptionId);
    void routeTowards(const Subscriber& subscriber);
    void closeWatch(Watch& watch);

    static void onNotify(struct sip* sip, const sip_msg* msg, void* arg);
    static void onWatchClosed(int err, const sip_msg* msg, const struct sipevent_substate* substate,
                              void* arg);
    static void onSubscriberClosed(int err, const sip_msg* msg, void* arg);
    static void onDecisionTimer(void* arg);

    UserAgent& agent_;
    SipEventSocket& socket_;
    std::list<std::unique_ptr<Watch>> watches_;
    std::map<int, std::unique_ptr<Subscriber>> subscribers_;
};

}  // namespace halvero::sip
