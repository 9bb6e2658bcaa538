#include "core/sip/transfers.h"

#include <cctype>

#include "core/api/core.h"
#include "core/sip/invite_sessions.h"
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

    ~Sent() { mem_deref(subscription); }
};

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
    const SipProfile& profile = agent_.profile_;
    const int err = sipevent_drefer(&sent->subscription, socket_.get(), call.dialog,
                                    contactUserOf(profile.aor).c_str(), SipProfile::credentials,
                                    const_cast<SipProfile*>(&profile), false, onNotify, onClose,
                                    sent.get(), "Refer-To: %s\r\n%s", target.c_str(),
                                    profile.userAgentHeader().c_str());
    if (err) return false;
    sent_.push_back(std::move(sent));
    return true;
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

// ---- the agent's operations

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
