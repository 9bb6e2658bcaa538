#include "core/sip/transfers.h"

#include <cctype>

#include "core/api/core.h"
#include "core/sip/invite_sessions.h"
#include "core/sip/refer_target.h"
#include "core/sip/sip_event_socket.h"
#include "core/sip/sip_uri.h"
#include "core/sip/sipfrag.h"
#include "core/sip/stack_loop.h"
#include "core/sip/user_agent.h"
#include "core/sip/wire_text.h"

namespace halvero::sip {

// One REFER of ours and its implicit subscription.
struct Transfers::Sent {
    Transfers* owner = nullptr;
    int key = 0;
    struct sipsub* subscription = nullptr;
    bool notified = false;  // a NOTIFY came: the REFER was taken up
    // The REFER as it went out, to know its answer on the wire by.
    std::string callId;
    std::string localTag;
    std::string remoteTag;
    uint32_t cseq = 0;
    bool accepted = false;  // its 2xx came (and was reported)

    ~Sent() { mem_deref(subscription); }
};

// One REFER received, from its arrival until its implicit subscription ends.
struct Transfers::Received {
    Transfers* owner = nullptr;
    int key = 0;
    uint32_t cseq = 0;
    const sip_msg* refer = nullptr;  // until answered (owned reference)
    struct sip_dialog* dialog = nullptr;
    struct sipnot* notifier = nullptr;  // after the 202
    SipRequestRef request;
    int reservedKey = 0;  // the INVITE's dialog key, once made
    bool inviteSent = false;

    ~Received() {
        mem_deref(notifier);
        mem_deref(const_cast<sip_msg*>(refer));
        mem_deref(dialog);
    }
};

namespace {

// Long enough for the new call to be answered; libre ends the subscription after it.
constexpr uint32_t kReferSubscriptionSec = 600;
constexpr const char* kSipfragType = "message/sipfrag;version=2.0";

}  // namespace

std::string escapeUriHeaderValue(const std::string& value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || std::string_view("-_.!~*'()").find(c) != std::string_view::npos) {
            escaped += c;
        } else {
            escaped += '%';
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0x0F];
        }
    }
    return escaped;
}

Transfers::Transfers(UserAgent& agent, SipEventSocket& socket) : agent_(agent), socket_(socket) {}

Transfers::~Transfers() = default;

bool Transfers::refer(int dialogKey, const std::string& referTo, int replacedKey) {
    if (!fitsInHeader(referTo) || referTo.size() < 2 || referTo.front() != '<' ||
        referTo.back() != '>')
        return false;
    const InviteSessions::DialogIdentity call = agent_.invites_->dialogOf(dialogKey);
    if (!call.dialog) return false;
    std::string target = referTo;
    if (replacedKey != 0) {
        const InviteSessions::DialogIdentity replaced = agent_.invites_->dialogOf(replacedKey);
        if (!replaced.dialog) return false;
        // The target matches its own tag against to-tag: our remote tag in that call.
        const std::string replaces = replaced.callId + ";to-tag=" + replaced.remoteTag +
                                     ";from-tag=" + replaced.localTag;
        target.insert(target.size() - 1, std::string(target.find('?') == std::string::npos ? "?" : "&") +
                                             "Replaces=" + escapeUriHeaderValue(replaces));
    }
    auto sent = std::make_unique<Sent>();
    sent->owner = this;
    sent->key = dialogKey;
    sent->callId = call.callId;
    sent->localTag = call.localTag;
    sent->remoteTag = call.remoteTag;
    // The dialog holds the CSeq its next request takes: the REFER's.
    sent->cseq = sip_dialog_lseq(call.dialog);
    const SipProfile& profile = agent_.profile_;
    // The call's own Contact: over TCP and TLS it names the connection the call runs
    // on, so the NOTIFYs come back through it.
    const std::string contact =
        call.contactUser.empty() ? contactUserOf(profile.aor) : call.contactUser;
    const int err = sipevent_drefer(&sent->subscription, socket_.get(), call.dialog,
                                    contact.c_str(), SipProfile::credentials,
                                    const_cast<SipProfile*>(&profile), false, onNotify, onClose,
                                    sent.get(), "Refer-To: %s\r\n%s", target.c_str(),
                                    profile.userAgentHeader().c_str());
    if (err) return false;
    sent_.push_back(std::move(sent));
    return true;
}

void Transfers::wireReceived(std::string_view packet) {
    // Only answers to a REFER are decoded a second time.
    constexpr std::string_view kStatusLine = "SIP/2.0 ";
    if (sent_.empty() || packet.substr(0, kStatusLine.size()) != kStatusLine ||
        packet.find("REFER") == std::string_view::npos)
        return;
    withDecoded(packet, [this](const sip_msg& msg) { responseReceived(msg); });
}

void Transfers::responseReceived(const sip_msg& msg) {
    if (msg.req || pl_strcmp(&msg.cseq.met, "REFER") != 0) return;
    const std::string callId = plText(msg.callid);
    for (const auto& sent : sent_) {
        if (sent->accepted || sent->cseq != msg.cseq.num || sent->callId != callId ||
            sent->localTag != plText(msg.from.tag) || sent->remoteTag != plText(msg.to.tag))
            continue;
        if (msg.scode == 401 || msg.scode == 407) {
            sent->cseq = msg.cseq.num + 1;  // libre asks again, with credentials and the next CSeq
        } else if (msg.scode >= 200 && msg.scode < 300) {
            // A retransmitted REFER may be answered again: the first answer counts.
            sent->accepted = true;
            agent_.queue([key = sent->key](api::Core& core) { core.onReferAccepted(key); });
            agent_.trace(msg);
        }
        return;
    }
}

void Transfers::onNotify(struct sip* sip, const sip_msg* msg, void* arg) {
    auto& sent = *static_cast<Sent*>(arg);
    UserAgent& agent = sent.owner->agent_;
    std::optional<SipfragStatus> status;
    if (msg_ctype_cmp(&msg->ctyp, "message", "sipfrag")) status = readSipfrag(bodyText(*msg));
    // Statefully: a retransmission meets the stack's transaction, not this handler.
    if (!status) {
        sip_treply(nullptr, sip, msg, 400, "Bad Request");
        return;
    }
    sip_treply(nullptr, sip, msg, 200, "OK");
    sent.notified = true;
    agent.queue([key = sent.key, status = *status](api::Core& core) {
        core.onTransferNotify(key, status.statusCode, status.reason);
    });
    agent.trace(*msg);
}

void Transfers::onClose(int err, const sip_msg* msg, const struct sipevent_substate*, void* arg) {
    auto& sent = *static_cast<Sent*>(arg);
    Transfers& self = *sent.owner;
    // A refused REFER, or one never answered, must not leave the host waiting on a
    // held call: it hears of the refusal.
    int refusal = 0;
    if (msg && !msg->req && msg->scode >= 300)
        refusal = msg->scode;
    else if (!msg && err && !sent.notified)
        refusal = 408;
    if (refusal) {
        self.agent_.queue([key = sent.key, refusal](api::Core& core) { core.onReferRejected(key, refusal); });
    }
    if (msg) self.agent_.trace(*msg);
    for (auto it = self.sent_.begin(); it != self.sent_.end(); ++it) {
        if (it->get() != &sent) continue;
        self.sent_.erase(it);  // libre is done with the subscription and its handlers
        return;
    }
}

// ---- REFERs received

Transfers::Received* Transfers::receivedFor(int dialogKey) {
    auto it = received_.find(dialogKey);
    return it == received_.end() ? nullptr : it->second.get();
}

Transfers::Received* Transfers::receivedByInvite(int inviteKey) {
    for (auto& [key, received] : received_)
        if (received->inviteSent && received->reservedKey == inviteKey) return received.get();
    return nullptr;
}

void Transfers::received(int dialogKey, struct sip_dialog* dialog, const sip_msg& msg) {
    struct sip* stack = agent_.stack_;
    if (Received* pending = receivedFor(dialogKey)) {
        // The same REFER again before the host answered it: the first copy stands.
        if (pending->cseq == msg.cseq.num) return;
        sip_treply(nullptr, stack, &msg, 491, "Request Pending");
        agent_.trace(msg);
        return;
    }
    const struct sip_hdr* referTo = sip_msg_hdr(&msg, SIP_HDR_REFER_TO);
    std::optional<ReferTarget> target;
    if (referTo && sip_msg_hdr_count(&msg, SIP_HDR_REFER_TO) == 1)
        target = readReferTo(std::string_view(referTo->val.p, referTo->val.l));
    const std::string referrer = msg.from.auri.p ? std::string(msg.from.auri.p, msg.from.auri.l) : "";
    if (!target || referrer.empty() || !fitsInHeader(referrer) || agent_.shuttingDown_) {
        // Statefully: a retransmission meets the stack's transaction, not this handler.
        sip_treply(nullptr, stack, &msg, 400, "Bad Request");
        agent_.trace(msg);
        return;
    }
    auto entry = std::make_unique<Received>();
    entry->owner = this;
    entry->key = dialogKey;
    entry->cseq = msg.cseq.num;
    entry->refer = static_cast<const sip_msg*>(mem_ref(const_cast<sip_msg*>(&msg)));
    entry->dialog = static_cast<struct sip_dialog*>(mem_ref(dialog));
    entry->request = std::make_shared<SipRequest>();
    entry->request->referKey = dialogKey;
    entry->request->referCseq = msg.cseq.num;
    entry->request->target = target->target;
    entry->request->replaces = target->replaces;
    entry->request->referredBy = "<" + referrer + ">";
    agent_.queue([dialogKey, request = entry->request, uri = target->uri](api::Core& core) {
        core.onReferReceived(dialogKey, request, uri);
    });
    received_[dialogKey] = std::move(entry);
    agent_.trace(msg);
}

void Transfers::accept(int dialogKey) {
    Received* entry = receivedFor(dialogKey);
    if (!entry || !entry->refer) return;
    const SipProfile& profile = agent_.profile_;
    const int err = sipevent_accept(
        &entry->notifier, socket_.get(), entry->refer, entry->dialog, nullptr, 202, "Accepted", 1,
        kReferSubscriptionSec, kReferSubscriptionSec,
        profile.contactUser(contactUserOf(profile.aor), *entry->refer).c_str(), kSipfragType,
        SipProfile::credentials, const_cast<SipProfile*>(&profile), false, onNotifierClose, entry,
        "%s", profile.userAgentHeader().c_str());
    if (err) {
        sip_treply(nullptr, agent_.stack_, entry->refer, 500, "Server Internal Error");
        eraseReceived(*entry);
        return;
    }
    entry->refer = static_cast<const sip_msg*>(mem_deref(const_cast<sip_msg*>(entry->refer)));
    const std::string trying = writeSipfrag(100, "Trying");
    sipevent_notifyf(entry->notifier, nullptr, SIPEVENT_ACTIVE, SIPEVENT_DEACTIVATED, 0, "%s",
                     trying.c_str());
}

void Transfers::reject(int dialogKey) {
    Received* entry = receivedFor(dialogKey);
    if (!entry || entry->inviteSent) return;
    if (entry->refer) {
        sip_treply(nullptr, agent_.stack_, entry->refer, 487, "Request Terminated");
        eraseReceived(*entry);
        return;
    }
    // The REFER was taken with 202: its subscription carries the refusal.
    finishReceived(*entry, 487, "Request Terminated");
}

SipRequestRef Transfers::makeInvite(int dialogKey, const SipRequestRef& refer, const std::string& offer,
                                    int& inviteKey) {
    inviteKey = -1;
    Received* entry = receivedFor(dialogKey);
    if (!entry || entry->inviteSent || !refer || refer->referKey != dialogKey ||
        refer->referCseq != entry->cseq)
        return nullptr;
    if (entry->reservedKey == 0) {
        // The INVITE's Call-ID is chosen when it goes out; its key is held until then.
        entry->reservedKey = agent_.dialogKeys_.assign(
            DialogId{"referred-" + std::to_string(dialogKey) + "-" + std::to_string(++reservations_), {}, {}});
    }
    auto invite = std::make_shared<SipRequest>(*entry->request);
    invite->offer = offer;
    invite->inviteKey = entry->reservedKey;
    inviteKey = entry->reservedKey;
    return invite;
}

void Transfers::sendInvite(int dialogKey, const SipRequestRef& invite) {
    Received* entry = receivedFor(dialogKey);
    if (!entry || entry->inviteSent || !invite || entry->reservedKey == 0 ||
        invite->inviteKey != entry->reservedKey)
        return;
    std::string headers = "Referred-By: " + invite->referredBy + "\r\n";
    if (!invite->replaces.empty()) headers += "Replaces: " + invite->replaces + "\r\n";
    entry->inviteSent = true;
    const int key = entry->reservedKey;
    if (agent_.invites_->makeCall(agent_.profile_.aor, invite->target, invite->offer, headers, key) != 0)
        return;
    agent_.dialogKeys_.release(key);
    agent_.queue([key](api::Core& core) { core.onInviteFailure(key, 503, "Service Unavailable"); });
    finishReceived(*entry, 503, "Service Unavailable");
}

void Transfers::inviteProgress(int inviteKey, int statusCode, const std::string& reason) {
    Received* entry = receivedByInvite(inviteKey);
    if (!entry || !entry->notifier || statusCode < 100 || statusCode > 699) return;
    // The reason goes into our sipfrag as a header-safe line.
    std::string phrase = reason;
    if (!fitsInHeader(phrase)) phrase.clear();
    if (statusCode >= 200) {
        finishReceived(*entry, statusCode, phrase);
        return;
    }
    const std::string fragment = writeSipfrag(statusCode, phrase);
    sipevent_notifyf(entry->notifier, nullptr, SIPEVENT_ACTIVE, SIPEVENT_DEACTIVATED, 0, "%s",
                     fragment.c_str());
}

void Transfers::inviteEnded(int inviteKey) {
    if (Received* entry = receivedByInvite(inviteKey)) finishReceived(*entry, 487, "Request Terminated");
}

void Transfers::endAll() {
    std::vector<int> keys;
    for (const auto& [key, entry] : received_)
        if (!entry->inviteSent) keys.push_back(key);
    for (const int key : keys) reject(key);
}

void Transfers::finishReceived(Received& entry, int statusCode, const std::string& reason) {
    if (entry.notifier) {
        const std::string fragment = writeSipfrag(statusCode, reason);
        sipevent_notifyf(entry.notifier, nullptr, SIPEVENT_TERMINATED, SIPEVENT_NORESOURCE, 0, "%s",
                         fragment.c_str());
    }
    eraseReceived(entry);
}

void Transfers::eraseReceived(Received& entry) {
    if (entry.reservedKey != 0 && !entry.inviteSent) agent_.dialogKeys_.release(entry.reservedKey);
    // libre keeps a terminated subscription alive until its last NOTIFY is answered.
    received_.erase(entry.key);
}

void Transfers::onNotifierClose(int, const sip_msg*, void* arg) {
    // The referrer refused a NOTIFY, or the subscription ran out: nothing more to tell.
    auto& entry = *static_cast<Received*>(arg);
    entry.notifier = static_cast<struct sipnot*>(mem_deref(entry.notifier));
    entry.owner->eraseReceived(entry);
}

// ---- the agent's operations

void UserAgent::acceptRefer(int dialogKey) {
    StackCall call(*loop_);
    if (transfers_) transfers_->accept(dialogKey);
}

void UserAgent::rejectRefer(int dialogKey) {
    StackCall call(*loop_);
    if (transfers_) transfers_->reject(dialogKey);
}

SipRequestRef UserAgent::makeInviteFromRefer(int dialogKey, const SipRequestRef& refer,
                                             const std::string& offer, int& inviteDialogKey) {
    StackCall call(*loop_);
    inviteDialogKey = -1;
    if (!transfers_ || shuttingDown_) return nullptr;
    return transfers_->makeInvite(dialogKey, refer, offer, inviteDialogKey);
}

void UserAgent::sendReferInvite(int dialogKey, const SipRequestRef& invite) {
    StackCall call(*loop_);
    if (transfers_ && invites_ && !shuttingDown_) transfers_->sendInvite(dialogKey, invite);
}

bool UserAgent::refer(int dialogKey, const std::string& referTo) {
    StackCall call(*loop_);
    return transfers_ && invites_ && !shuttingDown_ && transfers_->refer(dialogKey, referTo);
}

bool UserAgent::attendedRefer(int dialogKey, int replaceDialogKey, const std::string& referTo) {
    StackCall call(*loop_);
    return transfers_ && invites_ && !shuttingDown_ && replaceDialogKey != 0 &&
           transfers_->refer(dialogKey, referTo, replaceDialogKey);
}

}  // namespace halvero::sip
