#include "core/sip/invite_sessions.h"

#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "core/api/core.h"
#include "core/sip/dtmf_relay.h"
#include "core/sip/transfers.h"
#include "core/sip/user_agent.h"
#include "core/sip/wire_text.h"

namespace halvero::sip {

struct InviteSessions::Call {
    InviteSessions* owner = nullptr;
    int key = 0;
    bool outgoing = false;
    std::string callId;
    struct sipsess* session = nullptr;
    // A received INVITE that no response has taken up yet (owned reference).
    const sip_msg* invite = nullptr;
    bool reported = false;     // the facade knows the outgoing call has a dialog
    bool established = false;
    bool finished = false;
    std::string peer;          // address-of-record texts for the facade
    std::string local;
    std::string peerUri;       // "user@host[:port]" of the peer, to check a Replaces
    std::string localTag;      // tags of the established dialog
    std::string remoteTag;
    std::string contactUser;   // what our Contact in this dialog was made from
    Offer offer = Offer::None;
    unsigned offerSerial = 0;  // offers received, so a stale report is dropped
    std::string settledDescription;
    // The last re-INVITE of the peer we gave a final answer, to absorb its retransmissions.
    bool answeredRequest = false;
    uint32_t answeredCseq = 0;
    bool answeredRefused = false;
    // The facade's reason for refusing the offer it is deciding on, then that of the
    // answered refusal: "code \"text\"" without the agent, empty when none.
    std::string pendingWarning;
    std::string answeredWarning;
    // Our re-INVITE waiting for its final response, by the CSeq it goes out with.
    bool reofferOutstanding = false;
    uint32_t reofferCseq = 0;
    bool releaseAfterOffer = false;
    struct tmr releaseTimer;
};

namespace {

std::string text(const struct pl& value) { return value.p ? std::string(value.p, value.l) : std::string(); }

std::string sdpOf(const sip_msg& msg) {
    if (!msg.mb || mbuf_get_left(msg.mb) == 0) return {};
    if (pl_isset(&msg.ctyp.type) && !msg_ctype_cmp(&msg.ctyp, "application", "sdp")) return {};
    return std::string(reinterpret_cast<const char*>(mbuf_buf(msg.mb)), mbuf_get_left(msg.mb));
}

struct mbuf* bodyOf(const std::string& description) {
    if (description.empty()) return nullptr;
    struct mbuf* body = mbuf_alloc(description.size());
    if (!body) return nullptr;
    mbuf_write_mem(body, reinterpret_cast<const uint8_t*>(description.data()), description.size());
    body->pos = 0;
    return body;
}

// The value of one parameter of a Replaces header ("to-tag", "from-tag").
std::string replacesParameter(const std::string& value, const std::string& name) {
    size_t at = 0;
    while ((at = value.find(';', at)) != std::string::npos) {
        ++at;
        if (value.compare(at, name.size() + 1, name + "=") != 0) continue;
        const size_t start = at + name.size() + 1;
        return value.substr(start, value.find_first_of("; ", start) - start);
    }
    return {};
}

constexpr const char* kSdpType = "application/sdp";

}  // namespace

InviteSessions::InviteSessions(UserAgent& agent) : agent_(agent) {
    // Listeners are asked in the order they were added: ours sees a re-INVITE first.
    if (sip_listen(&retransmissions_, agent_.stack_, true, onRetransmission, this) != 0)
        throw std::runtime_error("SIP sessions could not listen");
    if (sipsess_listen(&sock_, agent_.stack_, 32, onConnect, this) != 0) {
        retransmissions_ = static_cast<struct sip_lsnr*>(mem_deref(retransmissions_));
        throw std::runtime_error("SIP sessions could not listen");
    }
}

InviteSessions::~InviteSessions() {
    // No handler may still wait for an answer when the stack goes.
    closing_ = true;
    offerSettled_.notify_all();
    std::unique_lock<StackLock> lock(StackLoop::lock(), std::adopt_lock);
    offerSettled_.wait(lock, [this] { return offersWaiting_ == 0; });
    lock.release();
    endAllSessions();
    for (auto& call : ended_) {
        tmr_cancel(&call->releaseTimer);
        releaseSession(*call);
    }
    sock_ = static_cast<struct sipsess_sock*>(mem_deref(sock_));
    retransmissions_ = static_cast<struct sip_lsnr*>(mem_deref(retransmissions_));
}

// ---- the table

InviteSessions::Call* InviteSessions::callOf(int dialogKey) {
    auto it = calls_.find(dialogKey);
    return it == calls_.end() ? nullptr : it->second.get();
}

InviteSessions::Call& InviteSessions::addCall(const std::string& callId, const std::string& remoteTag,
                                              bool outgoing) {
    auto call = std::make_unique<Call>();
    call->owner = this;
    call->outgoing = outgoing;
    call->callId = callId;
    // The caller's tag tells this call apart from one of ours with the same Call-ID (our
    // own INVITE coming back to us), which would otherwise get the same key.
    call->key = agent_.dialogKeys_.assign(DialogId{callId, {}, remoteTag});
    tmr_init(&call->releaseTimer);
    Call& added = *call;
    calls_[added.key] = std::move(call);
    return added;
}

void InviteSessions::releaseSession(Call& call) {
    call.session = static_cast<struct sipsess*>(mem_deref(call.session));
    call.invite = static_cast<const sip_msg*>(mem_deref(const_cast<sip_msg*>(call.invite)));
}

void InviteSessions::finish(Call& call) {
    if (call.finished) return;
    call.finished = true;
    // A REFER-made call ended without a final answer: its referrer hears it was given up.
    if (call.outgoing && !call.established && agent_.transfers_) agent_.transfers_->inviteEnded(call.key);
    agent_.dialogKeys_.release(call.key);
    // Inside a handler that waits for an answer, or one libre runs for this session,
    // the session must outlive the handler: it is let go from a timer.
    if (awaitingAnswer(call)) {
        call.releaseAfterOffer = true;
    } else {
        tmr_start(&call.releaseTimer, 0, onReleaseTimer, &call);
    }
    auto it = calls_.find(call.key);
    if (it != calls_.end() && it->second.get() == &call) {
        ended_.push_back(std::move(it->second));
        calls_.erase(it);
    }
}

void InviteSessions::onReleaseTimer(void* arg) {
    auto* call = static_cast<Call*>(arg);
    InviteSessions& self = *call->owner;
    self.releaseSession(*call);
    // libre names the call no more: its released session answers to handlers of its own.
    for (auto it = self.ended_.begin(); it != self.ended_.end(); ++it) {
        if (it->get() == call) {
            self.ended_.erase(it);
            break;
        }
    }
}

// ---- offers answered inside libre's handlers

bool InviteSessions::awaitingAnswer(const Call& call) {
    return call.offer == Offer::Waiting || call.offer == Offer::Claimed;
}

void InviteSessions::settle(Call& call, Offer outcome, const std::string& description) {
    if (!awaitingAnswer(call)) return;
    call.offer = outcome;
    call.settledDescription = description;
    offerSettled_.notify_all();
}

int InviteSessions::awaitAnswer(Call& call, struct mbuf** descp) {
    call.offer = Offer::Waiting;
    ++offersWaiting_;
    {
        // The stack thread holds the stack lock once (libre's loop); the wait gives it
        // to the core thread, which answers under it. Only an offer the facade has not
        // taken up in time is refused here; one it is deciding on is waited for.
        std::unique_lock<StackLock> lock(StackLoop::lock(), std::adopt_lock);
        offerSettled_.wait_for(lock, kOfferAnswerLimit,
                               [&] { return call.offer != Offer::Waiting || closing_; });
        offerSettled_.wait(lock, [&] { return call.offer != Offer::Claimed || closing_; });
        lock.release();
    }
    --offersWaiting_;
    offerSettled_.notify_all();
    const Offer outcome = call.offer;
    call.offer = Offer::None;  // an offer still waiting is dropped: the facade never sees it
    if (call.releaseAfterOffer) tmr_start(&call.releaseTimer, 0, onReleaseTimer, &call);
    if (outcome != Offer::Answered || call.settledDescription.empty()) return EPROTO;
    *descp = bodyOf(call.settledDescription);
    return *descp ? 0 : ENOMEM;
}

InviteSessions::Call* InviteSessions::findCall(int dialogKey, unsigned serial) {
    Call* call = callOf(dialogKey);
    if (call && call->offerSerial == serial) return call;
    for (auto& ended : ended_)
        if (ended->key == dialogKey && ended->offerSerial == serial) return ended.get();
    return nullptr;
}

void InviteSessions::deliverOffer(int dialogKey, unsigned serial, const std::function<void()>& report) {
    {
        std::lock_guard<StackLock> guard(StackLoop::lock());
        Call* call = findCall(dialogKey, serial);
        if (!call || call->offer != Offer::Waiting) return;
        call->offer = Offer::Claimed;
    }
    report();
    std::lock_guard<StackLock> guard(StackLoop::lock());
    // A facade that took the offer up without answering it refuses it.
    Call* call = findCall(dialogKey, serial);
    if (call && call->offer == Offer::Claimed) settle(*call, Offer::Refused, {});
}

// A retransmitted re-INVITE reaches libre's session code as a new request (it keeps no
// server transaction for them); it is answered here as the first copy was.
bool InviteSessions::onRetransmission(const sip_msg* msg, void* arg) {
    auto& self = *static_cast<InviteSessions*>(arg);
    if (!msg || pl_strcmp(&msg->met, "INVITE") != 0 || !pl_isset(&msg->to.tag)) return false;
    const std::string callId = text(msg->callid);
    for (const auto& [key, call] : self.calls_) {
        if (call->callId != callId || !call->answeredRequest || call->answeredCseq != msg->cseq.num)
            continue;
        if (call->answeredRefused) {
            // Word for word what libre sent the first time.
            char reason[64];
            sip_reply(self.agent_.stack_, msg, 488, str_error(EPROTO, reason, sizeof reason));
        }
        return true;
    }
    return false;
}

void InviteSessions::wireReceived(UserAgent& agent, std::string_view packet) {
    // Only final error responses are of interest; the rest is not decoded twice.
    constexpr std::string_view kStatusLine = "SIP/2.0 ";
    if (!agent.invites_ || packet.size() <= kStatusLine.size() ||
        packet.substr(0, kStatusLine.size()) != kStatusLine || packet[kStatusLine.size()] < '3')
        return;
    withDecoded(packet, [&](const sip_msg& msg) { agent.invites_->responseReceived(msg); });
}

void InviteSessions::responseReceived(const sip_msg& msg) {
    if (msg.req || msg.scode < 300 || pl_strcmp(&msg.cseq.met, "INVITE") != 0) return;
    const std::string callId = text(msg.callid);
    for (const auto& [key, call] : calls_) {
        if (call->callId != callId || !call->reofferOutstanding || call->reofferCseq != msg.cseq.num)
            continue;
        switch (msg.scode) {
        case 401:
        case 407:
        case 491:
            // libre sends the re-INVITE again (with credentials, or after a pause), with
            // the next CSeq.
            call->reofferCseq = msg.cseq.num + 1;
            return;
        case 500:
            if (sip_msg_hdr(&msg, SIP_HDR_RETRY_AFTER)) {
                call->reofferCseq = msg.cseq.num + 1;
                return;
            }
            break;
        case 408:
        case 481:
            // libre ends the call; its close reports it.
            call->reofferOutstanding = false;
            return;
        default:
            break;
        }
        call->reofferOutstanding = false;
        const int dialogKey = key;
        agent_.queue([dialogKey](api::Core& core) { core.onOfferRejected(dialogKey); });
        return;
    }
}

// ---- placing a call

int InviteSessions::makeCall(const std::string& from, const std::string& target, const std::string& offer,
                             const std::string& extraHeaders, int reservedKey) {
    const SipProfile& profile = agent_.profile_;
    UriParts own;
    parseUri(from, own);
    const std::vector<std::string> routes = profile.routes();
    std::vector<const char*> routev;
    for (const auto& route : routes) routev.push_back(route.c_str());
    // libre writes the INVITE's Via (and on UDP its Contact) from its first transport.
    if (profile.transports) profile.transports->selectForHost(profile.transport, profile.nextHopHost(target));
    struct mbuf* body = bodyOf(offer);
    auto call = std::make_unique<Call>();
    call->owner = this;
    call->outgoing = true;
    tmr_init(&call->releaseTimer);
    const std::string requestUri = profile.requestUri(target);
    const std::string contact = profile.contactUser(own.user.empty() ? "halvero" : own.user, target);
    const int err = sipsess_connect(
        &call->session, sock_, requestUri.c_str(), nullptr, from.c_str(),
        contact.c_str(), routev.data(), uint32_t(routev.size()),
        kSdpType, body, SipProfile::credentials, &agent_.profile_, false, onOffer, onAnswer,
        onProgress, onEstablished, onInfo, onRefer, onClose, call.get(),
        "Allow: INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, NOTIFY, MESSAGE, INFO\r\n"
        "Supported: replaces\r\n%s%s",
        extraHeaders.c_str(), profile.userAgentHeader().c_str());
    mem_deref(body);
    if (err) return 0;
    call->contactUser = contact;
    call->callId = sip_dialog_callid(sipsess_dialog(call->session));
    if (reservedKey != 0) {
        agent_.dialogKeys_.rebind(reservedKey, DialogId{call->callId, {}, {}});
        call->key = reservedKey;
    } else {
        call->key = agent_.dialogKeys_.assign(DialogId{call->callId, {}, {}});
    }
    UriParts peer;
    if (parseUri(target, peer)) {
        call->peer = accountText(peer).substr(peer.scheme.size() + 1);
        call->peerUri = call->peer;
    }
    call->local = accountText(own).substr(own.scheme.size() + 1);
    const int key = call->key;
    calls_[key] = std::move(call);
    return key;
}

void InviteSessions::onProgress(const sip_msg* msg, void* arg) {
    auto& call = *static_cast<Call*>(arg);
    InviteSessions& self = *call.owner;
    if (call.finished || !msg) return;
    const int key = call.key;
    // 100 Trying creates no dialog, whatever tag it carries.
    if (msg->scode > 100 && pl_isset(&msg->to.tag) && !call.reported) {
        call.reported = true;
        self.agent_.queue([key, peer = call.peer, local = call.local](api::Core& core) {
            core.onInviteTrying(key, peer, local, 0);
        });
    }
    if (msg->scode > 100) {
        if (self.agent_.transfers_) self.agent_.transfers_->inviteProgress(key, msg->scode, text(msg->reason));
        self.agent_.queue([key, sdp = sdpOf(*msg)](api::Core& core) {
            if (!sdp.empty()) core.onEarlyMedia(key, sdp);
            core.onInviteRinging(key, sdp);
        });
    }
    self.agent_.trace(*msg);
}

int InviteSessions::onAnswer(const sip_msg* msg, void* arg) {
    auto& call = *static_cast<Call*>(arg);
    InviteSessions& self = *call.owner;
    if (call.finished || !msg) return 0;
    const int key = call.key;
    if (call.outgoing && !call.reported) {
        call.reported = true;
        self.agent_.queue([key, peer = call.peer, local = call.local](api::Core& core) {
            core.onInviteTrying(key, peer, local, 0);
        });
    }
    self.agent_.queue([key, answer = sdpOf(*msg)](api::Core& core) { core.onInviteAnswered(key, 0, answer); });
    self.agent_.trace(*msg);
    return 0;
}

int InviteSessions::onOffer(struct mbuf** descp, const sip_msg* msg, void* arg) {
    auto& call = *static_cast<Call*>(arg);
    InviteSessions& self = *call.owner;
    if (call.finished || !msg || self.closing_) return EPROTO;
    const int key = call.key;
    const std::string offer = sdpOf(*msg);
    if (!msg->req && call.outgoing && !call.reported) {
        call.reported = true;
        self.agent_.queue([key, peer = call.peer, local = call.local](api::Core& core) {
            core.onInviteTrying(key, peer, local, 0);
        });
    }
    const unsigned serial = ++call.offerSerial;
    InviteSessions* sessions = &self;
    if (offer.empty() && msg->req) {
        // A re-INVITE without an offer asks us for one.
        self.agent_.queue([sessions, key, serial](api::Core& core) {
            sessions->deliverOffer(key, serial, [&] { core.onOfferRequired(key); });
        });
    } else if (offer.empty()) {
        return EPROTO;
    } else {
        const int status = msg->req ? 0 : msg->scode;
        self.agent_.queue([sessions, key, serial, status, offer](api::Core& core) {
            sessions->deliverOffer(key, serial, [&] { core.onReoffer(key, status, offer); });
        });
    }
    self.agent_.trace(*msg);
    const int result = self.awaitAnswer(call, descp);
    if (msg->req) {
        call.answeredRequest = true;
        call.answeredCseq = msg->cseq.num;
        call.answeredRefused = result != 0;
        call.answeredWarning = result != 0 ? call.pendingWarning : std::string();
    }
    call.pendingWarning.clear();
    return result;
}

void InviteSessions::onEstablished(const sip_msg* msg, void* arg) {
    auto& call = *static_cast<Call*>(arg);
    InviteSessions& self = *call.owner;
    if (call.finished) return;
    call.established = true;
    if (msg) {
        // The 200 of our INVITE, or the ACK of our 200: our tag is the From tag of the one
        // and the To tag of the other.
        call.localTag = text(call.outgoing ? msg->from.tag : msg->to.tag);
        call.remoteTag = text(call.outgoing ? msg->to.tag : msg->from.tag);
        if (call.outgoing && self.agent_.transfers_)
            self.agent_.transfers_->inviteProgress(call.key, msg->scode, text(msg->reason));
    }
    const int key = call.key;
    self.agent_.queue([key](api::Core& core) { core.onConnected(key); });
    if (msg) self.agent_.trace(*msg);
}

void InviteSessions::onInfo(struct sip* sip, const sip_msg* msg, void* arg) {
    auto& call = *static_cast<Call*>(arg);
    // Statefully: a retransmission meets the stack's transaction, not this handler.
    sip_treply(nullptr, sip, msg, 200, "OK");
    if (call.finished) return;
    // Any other INFO is answered all the same, and only traced.
    if (msg->mb && mbuf_get_left(msg->mb) > 0 && msg_ctype_cmp(&msg->ctyp, "application", "dtmf-relay")) {
        const int tone = parseDtmfRelay(
            std::string_view(reinterpret_cast<const char*>(mbuf_buf(msg->mb)), mbuf_get_left(msg->mb)));
        if (tone != -1) call.owner->agent_.queue([key = call.key, tone](api::Core& core) { core.onDtmf(key, tone); });
    }
    call.owner->agent_.trace(*msg);
}

void InviteSessions::onRefer(struct sip* sip, const sip_msg* msg, void* arg) {
    auto& call = *static_cast<Call*>(arg);
    UserAgent& agent = call.owner->agent_;
    if (call.finished || !call.established || !call.session || !agent.transfers_) {
        sip_treply(nullptr, sip, msg, 481, "Call Does Not Exist");
        return;
    }
    agent.transfers_->received(call.key, sipsess_dialog(call.session), *msg);
}

void InviteSessions::onClose(int err, const sip_msg* msg, void* arg) {
    auto& call = *static_cast<Call*>(arg);
    InviteSessions& self = *call.owner;
    if (call.finished) return;
    const int key = call.key;
    if (call.outgoing && !call.established && self.agent_.transfers_) {
        if (msg && msg->scode >= 300)
            self.agent_.transfers_->inviteProgress(key, msg->scode, text(msg->reason));
        else if (err)
            self.agent_.transfers_->inviteProgress(key, err == ETIMEDOUT ? 408 : 503,
                                                   err == ETIMEDOUT ? "Request Timeout" : "Service Unavailable");
    }
    if (call.outgoing && !call.established && msg && msg->scode >= 300) {
        if (msg->scode < 400) std::printf("UserAgent::onRedirected:%d\n", 2099);
        self.agent_.queue([key, status = int(msg->scode), reason = text(msg->reason)](api::Core& core) {
            core.onInviteFailure(key, status, reason);
        });
        self.agent_.trace(*msg);
    } else if (call.outgoing && !call.established && err) {
        const bool timedOut = err == ETIMEDOUT;
        self.agent_.queue([key, timedOut](api::Core& core) {
            core.onInviteFailure(key, timedOut ? 408 : 503, timedOut ? "Request Timeout" : "Service Unavailable");
        });
    }
    // The stack's reasons as the facade names them: a time-out ends, everything else
    // (BYE, CANCEL, rejection, error) is the peer's doing.
    const char* reason = err == ETIMEDOUT ? "Ended" : "PeerEnded";
    self.agent_.queue([key, reason = std::string(reason)](api::Core& core) { core.onInviteClosed(key, reason); });
    self.finish(call);
}

// ---- receiving a call

void InviteSessions::onConnect(const sip_msg* msg, void* arg) {
    auto& self = *static_cast<InviteSessions*>(arg);
    if (!msg) return;
    const std::string callId = text(msg->callid);
    // A retransmission of an INVITE we have not answered yet.
    for (const auto& [key, call] : self.calls_) {
        if (!call->outgoing && call->callId == callId) return;
    }
    if (self.closing_ || self.agent_.shuttingDown_) {
        sip_treply(nullptr, self.agent_.stack_, msg, 503, "Service Unavailable");
        return;
    }
    // An RFC 2543 peer's INVITE may carry no From tag, which RFC 3261 12.2.2 takes as an
    // empty one; libre's dialog copies the tag and cannot copy a missing one. Nothing
    // of it reaches the wire: the dialog's To is the From as it came.
    if (!msg->from.tag.p) {
        static constexpr char kEmptyTag[] = "";
        const_cast<sip_msg*>(msg)->from.tag = pl{kEmptyTag, 0};
    }
    const int replaced = self.replacedKey(*msg);
    Call& call = self.addCall(callId, text(msg->from.tag), false);
    call.invite = static_cast<const sip_msg*>(mem_ref(const_cast<sip_msg*>(msg)));
    call.peer = addressText(msg->from.uri);
    call.peerUri = call.peer;
    call.local = addressText(msg->to.uri);
    const int key = call.key;
    const std::string offer = sdpOf(*msg);
    if (replaced != 0) {
        UserAgent* agent = &self.agent_;
        self.agent_.queue([agent, key, replaced, peer = call.peer, local = call.local, offer](api::Core& core) {
            core.onReplacingInviteIncoming(key, replaced, peer, local, offer);
            agent->endSession(replaced);
            core.onReplacingInviteAnswer(key);
        });
    } else {
        self.agent_.queue([key, peer = call.peer, local = call.local, offer](api::Core& core) {
            core.onInviteIncoming(key, peer, local, offer);
        });
    }
    self.agent_.trace(*msg);
}

// The call that a Replaces header names, when it is one of ours, established, and the
// INVITE comes from that call's peer; 0 otherwise (the INVITE is then a new call).
int InviteSessions::replacedKey(const sip_msg& msg) const {
    const struct sip_hdr* header = sip_msg_hdr(&msg, SIP_HDR_REPLACES);
    if (!header) return 0;
    const std::string value = text(header->val);
    const std::string callId = value.substr(0, value.find(';'));
    const std::string toTag = replacesParameter(value, "to-tag");
    const std::string fromTag = replacesParameter(value, "from-tag");
    const std::string sender = addressText(msg.from.uri);
    // A transferee sends it for the peer that referred it, and names that peer.
    const struct sip_hdr* referredByHeader = sip_msg_hdr(&msg, SIP_HDR_REFERRED_BY);
    const std::string referredBy = referredByHeader ? addressText(text(referredByHeader->val)) : std::string();
    for (const auto& [key, call] : calls_) {
        if (call->callId != callId || !call->established) continue;
        if (call->localTag != toTag || call->remoteTag != fromTag) continue;
        if (call->peerUri != sender && (referredBy.empty() || call->peerUri != referredBy)) continue;
        return key;
    }
    return 0;
}

bool InviteSessions::acceptWith(Call& call, int statusCode, const char* reason,
                                const std::string& description) {
    struct mbuf* body = bodyOf(description);
    const SipProfile& profile = agent_.profile_;
    UriParts own;
    parseUri(profile.aor, own);
    int err = 0;
    if (!call.session) {
        const std::string contact =
            profile.contactUser(own.user.empty() ? "halvero" : own.user, *call.invite);
        err = sipsess_accept(&call.session, sock_, call.invite, uint16_t(statusCode), reason,
                             contact.c_str(), kSdpType, body,
                             SipProfile::credentials, &agent_.profile_, false, onOffer, onAnswer,
                             onEstablished, onInfo, onRefer, onClose, &call,
                             "Allow: INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, NOTIFY, MESSAGE, INFO\r\n"
                             "Supported: replaces\r\n%s",
                             profile.userAgentHeader().c_str());
        if (!err) {
            call.contactUser = contact;
            call.invite = static_cast<const sip_msg*>(mem_deref(const_cast<sip_msg*>(call.invite)));
        }
    } else if (statusCode < 200) {
        err = sipsess_progress(call.session, uint16_t(statusCode), reason, body, "%s", "");
    } else {
        err = sipsess_answer(call.session, uint16_t(statusCode), reason, body, "%s",
                             profile.userAgentHeader().c_str());
    }
    mem_deref(body);
    return err == 0;
}

void InviteSessions::sendProvisional(int dialogKey, int statusCode) {
    Call* call = callOf(dialogKey);
    if (!call || call->outgoing || call->established) return;
    acceptWith(*call, statusCode, statusCode == 180 ? "Ringing" : "Session Progress", {});
}

void InviteSessions::accept(int dialogKey, int statusCode, const std::string& description) {
    Call* call = callOf(dialogKey);
    if (!call) return;
    if (awaitingAnswer(*call)) {
        settle(*call, Offer::Answered, description);
        return;
    }
    if (call->outgoing || call->established) return;
    if (!acceptWith(*call, statusCode, "OK", description)) endCall(*call);
}

void InviteSessions::rejectCall(int dialogKey, int statusCode, const std::string& reason) {
    Call* call = callOf(dialogKey);
    if (!call) return;
    if (awaitingAnswer(*call)) {
        settle(*call, Offer::Refused, {});
        return;
    }
    if (call->outgoing || call->established) {
        endCall(*call);
        return;
    }
    const char* phrase = reason.empty() ? nullptr : reason.c_str();
    if (!call->session) {
        sip_treply(nullptr, agent_.stack_, call->invite, uint16_t(statusCode), phrase ? phrase : "");
    } else {
        sipsess_reject(call->session, uint16_t(statusCode), phrase ? phrase : "", nullptr);
    }
    finish(*call);
}

void InviteSessions::refuseReoffer(int dialogKey, int warningCode, const std::string& warningText) {
    Call* call = callOf(dialogKey);
    if (!call || !awaitingAnswer(*call)) return;
    if (warningCode >= 300 && warningCode <= 399 && fitsInHeader(warningText) &&
        warningText.find('"') == std::string::npos)
        call->pendingWarning = std::to_string(warningCode) + " \"" + warningText + "\"";
    settle(*call, Offer::Refused, {});
}

std::optional<std::string> InviteSessions::warnRefusal(std::string_view message,
                                                       const std::string& warnAgent) const {
    constexpr std::string_view kRefusal = "SIP/2.0 488 ";
    if (message.substr(0, kRefusal.size()) != kRefusal) return std::nullopt;
    std::string warning;
    withDecoded(message, [&](const sip_msg& msg) {
        if (pl_strcmp(&msg.cseq.met, "INVITE") != 0 || sip_msg_hdr(&msg, SIP_HDR_WARNING)) return;
        const std::string callId = text(msg.callid);
        for (const auto& [key, call] : calls_) {
            if (call->callId == callId && call->answeredRequest && call->answeredRefused &&
                call->answeredCseq == msg.cseq.num && !call->answeredWarning.empty())
                warning = call->answeredWarning;
        }
    });
    const size_t headEnd = message.find("\r\n\r\n");
    if (warning.empty() || headEnd == std::string_view::npos) return std::nullopt;
    std::string warned(message.substr(0, headEnd + 2));
    warned += "Warning: " + warning.substr(0, 4) + warnAgent + " " + warning.substr(4) + "\r\n";
    warned += message.substr(headEnd + 2);
    return warned;
}

void InviteSessions::redirectCall(int dialogKey, const std::vector<std::string>& contacts) {
    Call* call = callOf(dialogKey);
    if (!call || call->outgoing || call->established || contacts.empty()) return;
    std::string list;
    for (const auto& contact : contacts) list += (list.empty() ? "" : ", ") + contact;
    constexpr const char* kFormat = "Contact: %s\r\nContent-Length: 0\r\n\r\n";
    if (!call->session) {
        sip_treplyf(nullptr, nullptr, agent_.stack_, call->invite, false, 302, "Moved Temporarily",
                    kFormat, list.c_str());
    } else {
        sipsess_reject(call->session, 302, "Moved Temporarily", kFormat, list.c_str());
    }
    finish(*call);
}

// ---- ending calls

void InviteSessions::endCall(Call& call) {
    if (awaitingAnswer(call)) {
        settle(call, Offer::Refused, {});
    } else if (!call.outgoing && !call.session && call.invite) {
        sip_treply(nullptr, agent_.stack_, call.invite, 480, "Temporarily Unavailable");
    }
    // Releasing the session makes libre send what its state calls for: CANCEL before
    // the answer, BYE after it, a refusal of an unanswered INVITE.
    const int key = call.key;
    const bool established = call.established;
    finish(call);
    agent_.queue([key, established](api::Core& core) {
        core.onInviteClosed(key, established ? "Cancelled" : "PeerEnded");
    });
}

void InviteSessions::endSession(int dialogKey) {
    if (Call* call = callOf(dialogKey)) endCall(*call);
}

void InviteSessions::endAllSessions() {
    std::vector<int> keys;
    for (const auto& [key, call] : calls_) keys.push_back(key);
    for (const int key : keys) endSession(key);
}

// ---- offers during a call

bool InviteSessions::reoffer(int dialogKey, const std::string& offer) {
    Call* call = callOf(dialogKey);
    if (!call || !call->session || !call->established) return false;
    // No re-INVITE of ours while the peer's is still being answered (RFC 3261 14.1):
    // until its handler returns, the answer has not left.
    if (call->offer != Offer::None) return false;
    struct mbuf* body = bodyOf(offer);
    // The dialog holds the CSeq its next request takes: the re-INVITE's, whether it goes
    // now or once the request in flight is done.
    const uint32_t cseq = sip_dialog_lseq(sipsess_dialog(call->session));
    const int err = sipsess_modify(call->session, body);
    mem_deref(body);
    if (err != 0) return false;
    call->reofferOutstanding = true;
    call->reofferCseq = cseq;
    return true;
}

void InviteSessions::provideAnswer(int dialogKey, const std::string& answer) {
    if (Call* call = callOf(dialogKey)) settle(*call, Offer::Answered, answer);
}

void InviteSessions::provideOffer(int dialogKey, const std::string& offer) {
    Call* call = callOf(dialogKey);
    if (!call) return;
    if (awaitingAnswer(*call)) {
        settle(*call, Offer::Answered, offer);
        return;
    }
    reoffer(dialogKey, offer);
}

void InviteSessions::requestOffer(int dialogKey) { reoffer(dialogKey, {}); }

bool InviteSessions::sendInfo(int dialogKey, const std::string& contentType, const std::string& body) {
    Call* call = callOf(dialogKey);
    if (!call || !call->session || !call->established || body.empty()) return false;
    struct mbuf* content = bodyOf(body);
    if (!content) return false;
    // libre answers nothing back to us for it: a refusal that ends the dialog (481, 408,
    // no answer) closes the call through onClose.
    const int err = sipsess_info(call->session, contentType.c_str(), content, nullptr, nullptr);
    mem_deref(content);
    return err == 0;
}

bool InviteSessions::hasCall(const std::string& callId) const {
    for (const auto& [key, call] : calls_)
        if (call->callId == callId && !call->finished) return true;
    return false;
}

InviteSessions::DialogIdentity InviteSessions::dialogOf(int dialogKey) {
    Call* call = callOf(dialogKey);
    if (!call || !call->established || call->finished || !call->session) return {};
    return {sipsess_dialog(call->session), call->callId, call->localTag, call->remoteTag,
            call->contactUser};
}

// ---- the agent's operations

int UserAgent::makeCallWithProfile(const std::string& target, const std::string& offer,
                                   const UserProfileRef&) {
    StackCall call(*loop_);
    if (!invites_ || shuttingDown_) return 0;
    return invites_->makeCall(profile_.aor, target, offer);
}

int UserAgent::makeCall(const std::string& aor, const std::string& target, const std::string& offer) {
    StackCall call(*loop_);
    if (!invites_ || shuttingDown_ || accounts_.find(aor) == accounts_.end()) return 0;
    return invites_->makeCall(aor, target, offer);
}

#define HALVERO_INVITE_OP(signature, body) \
    signature {                            \
        StackCall call(*loop_);            \
        if (invites_) body;                \
    }

HALVERO_INVITE_OP(void UserAgent::endSession(int key), invites_->endSession(key))
HALVERO_INVITE_OP(void UserAgent::endAllSessions(), {
    if (transfers_) transfers_->endAll();
    invites_->endAllSessions();
})
HALVERO_INVITE_OP(void UserAgent::sendProvisional(int key, int code), invites_->sendProvisional(key, code))
HALVERO_INVITE_OP(void UserAgent::acceptCall(int key, int code, const std::string& answer),
                  invites_->accept(key, code, answer))
HALVERO_INVITE_OP(void UserAgent::acceptCallWithOffer(int key, int code, const std::string& offer),
                  invites_->accept(key, code, offer))
HALVERO_INVITE_OP(void UserAgent::acceptReoffer(int key, int, const std::string& answer),
                  invites_->provideAnswer(key, answer))
HALVERO_INVITE_OP(void UserAgent::rejectCall(int key, int code, const std::string& reason),
                  invites_->rejectCall(key, code, reason))
HALVERO_INVITE_OP(void UserAgent::refuseReoffer(int key, int code, const std::string& text),
                  invites_->refuseReoffer(key, code, text))
HALVERO_INVITE_OP(void UserAgent::redirectCall(int key, const std::vector<std::string>& contacts),
                  invites_->redirectCall(key, contacts))
HALVERO_INVITE_OP(void UserAgent::provideAnswer(int key, const std::string& answer),
                  invites_->provideAnswer(key, answer))
HALVERO_INVITE_OP(void UserAgent::provideOffer(int key, const std::string& offer),
                  invites_->provideOffer(key, offer))
HALVERO_INVITE_OP(void UserAgent::requestOffer(int key), invites_->requestOffer(key))
#undef HALVERO_INVITE_OP

bool UserAgent::sendInfo(int dialogKey, const Contents& body) {
    const std::string type = body.type + "/" + body.subtype;
    if (!fitsInHeader(type) || body.body.size() > kMaxBodyBytes) return false;
    StackCall call(*loop_);
    return invites_ && invites_->sendInfo(dialogKey, type, body.body);
}

bool UserAgent::hold(int dialogKey, const std::string& offer) {
    StackCall call(*loop_);
    return invites_ && invites_->reoffer(dialogKey, offer);
}

bool UserAgent::unHold(int dialogKey, const std::string& offer) {
    StackCall call(*loop_);
    return invites_ && invites_->reoffer(dialogKey, offer);
}

}  // namespace halvero::sip
