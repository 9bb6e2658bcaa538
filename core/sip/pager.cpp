/*
 * Sends instant messages through libre and answers received ones, passing the outcomes to the
 * facade through the agent's queue. Each sent message lives in an Outgoing whose address libre
 * gets as the handler argument, so it must stay put until the final answer. It waits in outgoing_,
 * may be sent again after a challenge, and moves to finished_ once its result is queued. The next
 * send frees it there.
 */
#include "core/sip/pager.h"

#include "core/api/core.h"
#include "core/sip/invite_sessions.h"
#include "core/sip/sip_uri.h"
#include "core/sip/user_agent.h"
#include "core/sip/wire_text.h"

namespace halvero::sip {

// The lists hold pointers to these, so moving an entry between lists leaves the object's address
// unchanged.
struct Pager::Outgoing {
    Pager* owner = nullptr;
    std::string target;
    std::string text;
    std::string from;  // address-of-record texts for the facade
    std::string to;
    struct sip_dialog* dialog = nullptr;
    struct sip_auth* auth = nullptr;
    struct sip_request* request = nullptr;
    bool challengeAnswered = false;

    ~Outgoing() {
        // Dropping a request in flight detaches its handlers from this object.
        mem_deref(request);
        mem_deref(auth);
        mem_deref(dialog);
    }
};

Pager::Pager(UserAgent& agent) : agent_(agent) {}

Pager::~Pager() = default;

bool Pager::send(const std::string& target, const std::string& text) {
    finished_.clear();
    UriParts uri;
    if (!fitsInHeader(target) || !parseUri(target, uri) || text.size() > kMaxBodyBytes) return false;
    auto message = std::make_unique<Outgoing>();
    message->owner = this;
    message->target = target;
    message->text = text;
    message->from = addressText(agent_.profile_.aor);
    message->to = addressText(target);
    // On failure the local owner goes out of scope, and the destructor releases whatever had been
    // created up to then.
    if (agent_.profile_.newDialog(&message->dialog, target, target) != 0 ||
        sip_auth_alloc(&message->auth, SipProfile::credentials, &agent_.profile_, false) != 0)
        return false;
    if (!request(*message)) return false;
    outgoing_.push_back(std::move(message));
    return true;
}

// Used for the first attempt and for the repeat after a challenge; the same dialog and auth
// objects serve both, and the transport is chosen anew each time.
bool Pager::request(Outgoing& message) {
    const SipProfile& profile = agent_.profile_;
    if (profile.transports)
        profile.transports->selectForHost(profile.transport, profile.nextHopHost(message.target));
    const std::string userAgent = profile.userAgentHeader();
    // The body goes in as pointer and length through %b, with Content-Length taken from the same
    // size, so both count bytes and agree.
    return sip_drequestf(&message.request, agent_.stack_, true, "MESSAGE", message.dialog, 0,
                         message.auth, sendHandler, responseHandler, &message,
                         "%s"
                         "Content-Type: text/plain;charset=UTF-8\r\n"
                         "Content-Length: %zu\r\n"
                         "\r\n"
                         "%b",
                         userAgent.c_str(), message.text.size(), message.text.data(),
                         message.text.size()) == 0;
}

int Pager::sendHandler(enum sip_transp tp, const struct sa* src, const struct sa* dst,
                       struct mbuf* mb, void* arg) {
    auto& message = *static_cast<Outgoing*>(arg);
    const SipProfile& profile = message.owner->agent_.profile_;
    // A MESSAGE carries no Contact; only the Via is put on the address towards dst.
    if (profile.transports && src && dst)
        profile.transports->prepareSend(tp, *src, *dst, mb, profile.nextHopHost(message.target));
    return 0;
}

void Pager::responseHandler(int err, const sip_msg* msg, void* arg) {
    auto& message = *static_cast<Outgoing*>(arg);
    Pager& self = *message.owner;
    // Provisional answers leave the request running; the handler is called again for the final
    // one.
    if (!err && msg && msg->scode < 200) return;
    // Cleared before a repeat, because request() stores the new request in this field and the
    // destructor releases whatever it holds.
    message.request = nullptr;
    // When the challenge cannot be answered or the repeat cannot be made, control falls through
    // and the 401 or 407 is reported as a failure.
    if (!err && msg && (msg->scode == 401 || msg->scode == 407) &&
        SipProfile::answerChallenge(message.auth, *msg, message.challengeAnswered) &&
        self.request(message))
        return;
    UserAgent& agent = self.agent_;
    if (err || !msg) {
        // No final answer: a time-out, or the transport gave up (RFC 3261 8.1.3.1).
        const int code = err == ETIMEDOUT ? 408 : 503;
        const std::string reason = err == ETIMEDOUT ? "Request Timeout" : "Service Unavailable";
        // The queued functions hold copies, since the message may be freed before they run.
        agent.queue([text = message.text, from = message.from, to = message.to, code,
                     reason](api::Core& core) { core.onPagerFailure(text, from, to, code, reason); });
    } else if (msg->scode < 300) {
        // Success reports the body of the answer, whereas both failure cases report the text that
        // was sent.
        agent.queue([body = std::string(bodyText(*msg)), from = message.from,
                     to = message.to](api::Core& core) { core.onPagerSuccess(body, from, to); });
        agent.trace(*msg);
    } else {
        agent.queue([text = message.text, from = message.from, to = message.to, code = int(msg->scode),
                     reason = std::string(msg->reason.p, msg->reason.l)](api::Core& core) {
            core.onPagerFailure(text, from, to, code, reason);
        });
        agent.trace(*msg);
    }
    self.finish(message);
}

void Pager::finish(Outgoing& message) {
    for (auto it = outgoing_.begin(); it != outgoing_.end(); ++it) {
        if (it->get() != &message) continue;
        // Splicing moves the list node without destroying the message. The loop must end here,
        // because the iterator now belongs to finished_.
        finished_.splice(finished_.end(), outgoing_, it);
        return;
    }
}

void Pager::receive(const sip_msg& msg) {
    struct sip* stack = agent_.stack_;
    if (pl_isset(&msg.to.tag)) {
        // Within a dialog: a call's is answered and not reported, any other is unknown.
        const std::string callId(msg.callid.p, msg.callid.l);
        // Without an invite usage there can be no matching call, so the answer is 481 as well.
        if (!agent_.invites_ || !agent_.invites_->hasCall(callId)) {
            sip_treply(nullptr, stack, &msg, 481, "Call/Transaction Does Not Exist");
            return;
        }
        sip_treply(nullptr, stack, &msg, 200, "OK");
        agent_.trace(msg);
        return;
    }
    const std::string_view body = bodyText(msg);
    // Counted in bytes: 4095 are accepted, 4096 get the 413.
    if (body.size() > kMaxReceivedChars) {
        sip_treply(nullptr, stack, &msg, 413, "Request Entity Too Large");
        return;
    }
    sip_treply(nullptr, stack, &msg, 200, "OK");
    agent_.queue([from = addressText(msg.from.uri), to = addressText(msg.to.uri),
                  text = std::string(body)](api::Core& core) { core.onPagerMessage(from, to, text); });
    agent_.trace(msg);
}

}  // namespace halvero::sip
