/*
 * Turns libre's event callbacks into presence events for the host, and the host's decisions into
 * SIP messages. As watcher it keeps a Watch per successful subscribe(); onNotify reports its
 * states and onWatchClosed removes it. As presentity it keeps a Subscriber per incoming SUBSCRIBE,
 * which goes from held request to notifier through acceptWith(), called by accept() or by the
 * timer, whichever comes first. Entries sit behind unique_ptr because libre and the timers hold
 * their raw addresses, which must not change while they are registered.
 */
#include "core/sip/presence.h"

#include <climits>

#include "core/api/core.h"
#include "core/sip/pidf.h"
#include "core/sip/sip_event_socket.h"
#include "core/sip/sip_uri.h"
#include "core/sip/user_agent.h"
#include "core/sip/wire_text.h"

namespace halvero::sip {

// A subscription of ours to a contact's presence.
struct Presence::Watch {
    Presence* owner = nullptr;
    std::string contact;  // the address we subscribed to, as events name it
    struct sipsub* subscription = nullptr;
    // Set by onNotify when it has reported a terminating NOTIFY, so that onWatchClosed does not
    // queue the offline event again.
    bool offlineReported = false;

    ~Watch() { mem_deref(subscription); }
};

// A watcher's subscription to ours: undecided (request and transaction held), then
// accepted by libre's notifier, pending or active.
struct Presence::Subscriber {
    Presence* owner = nullptr;
    int id = 0;
    // Non-null only while the decision is open; accept() and reject() use it to tell an undecided
    // watcher from a pending one.
    const sip_msg* request = nullptr;
    struct sip_strans* transaction = nullptr;
    struct sipnot* notifier = nullptr;
    // True once the host has let the watcher in; one answered by the timer stays false until
    // accept(). notify() sends nothing without it, and reject() refuses with it.
    bool active = false;
    std::string watcherHost;  // where the SUBSCRIBE came from: where our NOTIFYs go
    struct tmr decisionTimer {};

    ~Subscriber() {
        tmr_cancel(&decisionTimer);
        mem_deref(transaction);
        mem_deref(const_cast<sip_msg*>(request));
        // A notifier still subscribed sends its terminating NOTIFY on the way out.
        mem_deref(notifier);
    }
};

namespace {

// "<sip:alice@host>" -> "sip:alice@host".
std::string bareUri(const std::string& address) {
    const std::size_t open = address.find('<');
    // Looked for from the opening bracket on, so a stray one in a display name before it does not
    // count. With the brackets at 0 and 8, substr(1, 7) keeps the seven characters "sip:a@b";
    // without a full pair the address is returned as it came.
    const std::size_t close = address.find('>', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || close == std::string::npos) return address;
    return address.substr(open + 1, close - open - 1);
}


}  // namespace

Presence::Presence(UserAgent& agent, SipEventSocket& socket) : agent_(agent), socket_(socket) {
    socket_.handle("presence", [this](const sip_msg& msg, const sipevent_event&) { onSubscribe(msg); });
}

Presence::~Presence() {
    subscribers_.clear();
    watches_.clear();
}

// ---- watcher

bool Presence::subscribe(const std::string& contact, const std::string& subject) {
    UriParts uri;
    // Checked before any state is made. An address already watched is not looked up: a second call
    // adds a second subscription with its own events.
    if (!fitsInHeader(contact) || !fitsInHeader(subject) || !parseUri(contact, uri)) return false;
    const SipProfile& profile = agent_.profile_;
    auto watch = std::make_unique<Watch>();
    watch->owner = this;
    watch->contact = addressText(contact);
    const std::vector<std::string> routes = profile.routes();
    std::vector<const char*> routev;
    for (const auto& route : routes) routev.push_back(route.c_str());
    if (profile.transports) profile.transports->selectForHost(profile.transport, profile.nextHopHost(contact));
    const std::string requestUri = profile.requestUri(contact);
    const std::string subjectHeader = subject.empty() ? std::string() : "Subject: " + subject + "\r\n";
    const int err = sipevent_subscribe(
        &watch->subscription, socket_.get(), requestUri.c_str(), nullptr, profile.aor.c_str(),
        "presence", nullptr, kExpiresSec, profile.contactUser(contactUserOf(profile.aor), contact).c_str(), routev.data(),
        uint32_t(routev.size()), SipProfile::credentials, const_cast<SipProfile*>(&profile), false,
        nullptr, onNotify, onWatchClosed, watch.get(),
        "%s"
        "Accept: application/pidf+xml\r\n"
        "%s",
        subjectHeader.c_str(), profile.userAgentHeader().c_str());
    if (err) return false;
    watches_.push_back(std::move(watch));
    return true;
}

void Presence::onNotify(struct sip* sip, const sip_msg* msg, void* arg) {
    auto& watch = *static_cast<Watch*>(arg);
    UserAgent& agent = watch.owner->agent_;
    // Statefully: a retransmission meets the stack's transaction, not this handler.
    sip_treply(nullptr, sip, msg, 200, "OK");
    const struct sip_hdr* stateHeader = sip_msg_hdr(msg, SIP_HDR_SUBSCRIPTION_STATE);
    struct sipevent_substate state {};
    const std::string_view body = bodyText(*msg);
    // A NOTIFY without a body reports nothing here. If it is a terminating one, offlineReported
    // stays false and onWatchClosed reports the contact offline. A pending state is only answered
    // and traced.
    if (stateHeader && sipevent_substate_decode(&state, &stateHeader->val) == 0 && !body.empty()) {
        // The queued lambdas take a copy, since the Watch may be gone by the time they run.
        const std::string contact = watch.contact;
        if (state.state == SIPEVENT_ACTIVE) {
            const std::optional<PidfDocument> document = readPidf(body);
            // Offline needs a document that has tuples and none of them open. A body that cannot
            // be read as a document, or one with no tuples, counts as online, although
            // pidfSaysOnline alone would say no to the latter.
            if (document && !document->tuples.empty() && !pidfSaysOnline(*document)) {
                // Every tuple closed: the contact is there to be watched but not reachable.
                agent.queue([contact](api::Core& core) { core.onPresenceOffline(contact); });
            } else {
                // The first non-empty text wins: the document-wide note, then the first tuple's,
                // then a fixed word. The first tuple need not be the open one: without a
                // document-wide note, a closed tuple saying "Away" ahead of an open one reports
                // online with "Away".
                std::string note = readPresenceNote(body);
                if (note.empty() && document && !document->tuples.empty()) note = document->tuples.front().note;
                if (note.empty()) note = "Available";
                agent.queue([contact, note](api::Core& core) { core.onPresenceOnline(contact, note); });
            }
        } else if (state.state == SIPEVENT_TERMINATED) {
            watch.offlineReported = true;
            agent.queue([contact](api::Core& core) { core.onPresenceOffline(contact); });
        }
    }
    agent.trace(*msg);
}

void Presence::onWatchClosed(int, const sip_msg* msg, const struct sipevent_substate* substate,
                             void* arg) {
    auto& watch = *static_cast<Watch*>(arg);
    Presence& self = *watch.owner;
    // A NOTIFY is a request from the other side; any other message is an answer to our SUBSCRIBE.
    // A close without a message is neither traced nor reported to the host.
    if (msg && msg->req && pl_strcmp(&msg->met, "NOTIFY") == 0) {
        // libre hands a terminating NOTIFY to onNotify first: one offline event for both.
        if (substate && substate->state == SIPEVENT_TERMINATED && !watch.offlineReported) {
            self.agent_.queue([contact = watch.contact](api::Core& core) { core.onPresenceOffline(contact); });
            self.agent_.trace(*msg);
        }
    } else if (msg) {
        self.agent_.trace(*msg);  // a final refusal of the SUBSCRIBE; libre does not retry it
    }
    self.closeWatch(watch);
}

void Presence::closeWatch(Watch& watch) {
    for (auto it = watches_.begin(); it != watches_.end(); ++it) {
        if (it->get() != &watch) continue;
        // libre has ended the subscription and points its handlers elsewhere.
        watches_.erase(it);
        return;
    }
}

// ---- presentity

void Presence::onSubscribe(const sip_msg& msg) {
    // Starts from the key of the Call-ID and steps on until the id is free and neither 0 nor -1;
    // past INT_MAX it goes on at 1. With 7 taken, a key of 7 becomes 8; a key of -1 goes through 0
    // to 1, if that is free.
    int id = agent_.dialogKeys_.keyFor(std::string(msg.callid.p, msg.callid.l));
    while (id == 0 || id == -1 || subscribers_.count(id)) id = id == INT_MAX ? 1 : id + 1;
    auto subscriber = std::make_unique<Subscriber>();
    subscriber->owner = this;
    subscriber->id = id;
    tmr_init(&subscriber->decisionTimer);
    if (sip_strans_alloc(&subscriber->transaction, agent_.stack_, &msg, nullptr, nullptr) != 0) {
        sip_treply(nullptr, agent_.stack_, &msg, 500, "Server Internal Error");
        return;
    }
    // The message must survive this handler, as the decision needs it later; acceptWith() or the
    // destructor gives the reference back.
    subscriber->request = static_cast<const sip_msg*>(mem_ref(const_cast<sip_msg*>(&msg)));
    char host[64] = "";
    if (sa_ntop(&msg.src, host, sizeof host) == 0) subscriber->watcherHost = host;
    tmr_start(&subscriber->decisionTimer, uint64_t(kDecisionWait.count()), onDecisionTimer,
              subscriber.get());
    subscribers_[id] = std::move(subscriber);
    // The request's Subject is not passed on: the host shows who asks, not their words.
    agent_.queue([id, from = addressText(msg.from.uri)](api::Core& core) {
        core.onPresenceSubscribe(id, from, std::string());
    });
    agent_.trace(msg);
}

// Answers a held SUBSCRIBE with 202 and a first NOTIFY without a body, so subscriber.request must
// be set. False means an unusable Event header or a refusal by libre; the caller then has to erase
// the entry.
bool Presence::acceptWith(Subscriber& subscriber, bool pendingOnly) {
    const struct sip_hdr* header = sip_msg_hdr(subscriber.request, SIP_HDR_EVENT);
    struct sipevent_event event {};
    if (!header || sipevent_event_decode(&event, &header->val) != 0) return false;
    tmr_cancel(&subscriber.decisionTimer);
    routeTowards(subscriber);
    // libre answers through a transaction of its own.
    subscriber.transaction = static_cast<struct sip_strans*>(mem_deref(subscriber.transaction));
    const SipProfile& profile = agent_.profile_;
    const int err = sipevent_accept(
        &subscriber.notifier, socket_.get(), subscriber.request, nullptr, &event, 202, "Accepted", 0,
        kExpiresSec, kExpiresSec,
        profile.contactUser(contactUserOf(profile.aor), *subscriber.request).c_str(),
        "application/pidf+xml",
        SipProfile::credentials, const_cast<SipProfile*>(&profile), false, onSubscriberClosed,
        &subscriber, "%s", profile.userAgentHeader().c_str());
    // Released only after sipevent_accept, because event points into the text of this message.
    subscriber.request = static_cast<const sip_msg*>(mem_deref(const_cast<sip_msg*>(subscriber.request)));
    if (err) return false;
    subscriber.active = !pendingOnly;
    sipevent_notify(subscriber.notifier, nullptr, pendingOnly ? SIPEVENT_PENDING : SIPEVENT_ACTIVE,
                    SIPEVENT_DEACTIVATED, 0);
    return true;
}

void Presence::onDecisionTimer(void* arg) {
    auto& subscriber = *static_cast<Subscriber*>(arg);
    if (!subscriber.owner->acceptWith(subscriber, true)) subscriber.owner->erase(subscriber.id);
}

bool Presence::accept(int subscriptionId) {
    const auto found = subscribers_.find(subscriptionId);
    if (found == subscribers_.end()) return false;
    Subscriber& subscriber = *found->second;
    // Three cases: a held request is accepted now, a pending notifier gets its active NOTIFY, an
    // active one gives false. After the timer has answered, accept(5) takes the second path and a
    // repeated accept(5) the third.
    if (subscriber.request) {
        if (acceptWith(subscriber, false)) return true;
        erase(subscriptionId);
        return false;
    }
    if (!subscriber.notifier || subscriber.active) return false;
    subscriber.active = true;
    routeTowards(subscriber);
    return sipevent_notify(subscriber.notifier, nullptr, SIPEVENT_ACTIVE, SIPEVENT_DEACTIVATED, 0) == 0;
}

bool Presence::reject(int subscriptionId) {
    const auto found = subscribers_.find(subscriptionId);
    if (found == subscribers_.end() || found->second->active) return false;
    Subscriber& subscriber = *found->second;
    bool sent = false;
    if (subscriber.request) {
        // Still undecided, so 403 goes out on the held transaction. A pending watcher already has
        // its 202 and can be refused only by a terminating NOTIFY.
        sent = sip_treply(&subscriber.transaction, agent_.stack_, subscriber.request, 403, "Forbidden") == 0;
    } else if (subscriber.notifier) {
        routeTowards(subscriber);
        sent = sipevent_notify(subscriber.notifier, nullptr, SIPEVENT_TERMINATED, SIPEVENT_REJECTED, 0) == 0;
    }
    erase(subscriptionId);
    return sent;
}

bool Presence::notifyOnline(int subscriptionId, const std::string& ownAddress, const std::string& note) {
    const auto found = subscribers_.find(subscriptionId);
    if (found == subscribers_.end()) return false;
    return notify(*found->second, ownAddress, true, note);
}

bool Presence::notifyOffline(int subscriptionId, const std::string& ownAddress) {
    const auto found = subscribers_.find(subscriptionId);
    if (found == subscribers_.end()) return false;
    const bool sent = notify(*found->second, ownAddress, false, {});
    if (sent) erase(subscriptionId);
    return sent;
}

bool Presence::notify(Subscriber& subscriber, const std::string& ownAddress, bool online,
                      const std::string& note) {
    // Only a watcher the host has let in learns anything.
    if (!subscriber.notifier || !subscriber.active) return false;
    if (!fitsInHeader(ownAddress) || !fitsInHeader(note)) return false;
    PidfDocument document;
    document.entity = bareUri(ownAddress);
    document.tuples.push_back(PidfTuple{kTupleId, online, online ? note : std::string()});
    const std::string text = writePidf(document);
    // A document over the limit is refused whole; cutting it would break the XML.
    if (text.size() > kMaxBodyBytes) return false;
    struct mbuf* body = mbuf_alloc(text.size());
    if (!body) return false;
    mbuf_write_mem(body, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    // Writing moved the position to the end; it has to be back at 0 for libre to read the body.
    body->pos = 0;
    routeTowards(subscriber);
    const int err = sipevent_notify(subscriber.notifier, body,
                                    online ? SIPEVENT_ACTIVE : SIPEVENT_TERMINATED,
                                    SIPEVENT_DEACTIVATED, 0);
    mem_deref(body);
    return err == 0;
}

void Presence::onSubscriberClosed(int, const sip_msg*, void* arg) {
    auto& subscriber = *static_cast<Subscriber*>(arg);
    // The watcher ended it, it expired or a NOTIFY failed; libre has let go of this handler.
    subscriber.owner->erase(subscriber.id);
}

void Presence::routeTowards(const Subscriber& subscriber) {
    // libre's notifier writes its Via and Contact from the transport chosen here.
    const SipProfile& profile = agent_.profile_;
    // The choice lives in the shared profile, so it is made anew before each accept or NOTIFY:
    // another call may have chosen for another host since.
    if (profile.transports && !subscriber.watcherHost.empty())
        profile.transports->selectForHost(profile.transport, subscriber.watcherHost);
}

void Presence::erase(int subscriptionId) { subscribers_.erase(subscriptionId); }

}  // namespace halvero::sip
