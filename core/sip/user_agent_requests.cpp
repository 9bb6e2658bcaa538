// Requests that reach the agent outside a call: OPTIONS, NOTIFY (message summary,
// in or out of its subscription), INFO and MESSAGE (in a call or not).
#include <strings.h>

#include "core/api/core.h"
#include "core/sip/message_summary.h"
#include "core/sip/pager.h"
#include "core/sip/request_refusal.h"
#include "core/sip/sip_log.h"
#include "core/sip/undecodable_message.h"
#include "core/sip/user_agent.h"
#include "core/sip/version_refusal.h"
#include "core/sip/wire_text.h"

namespace halvero::sip {
namespace {

constexpr const char* kAllow =
    "INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, NOTIFY, MESSAGE, REGISTER, SUBSCRIBE, INFO";
constexpr const char* kAccept =
    "message/sipfrag, application/simple-message-summary, application/pidf+xml, text/plain, "
    "application/dtmf-relay, application/media_control+xml";
constexpr const char* kAllowEvents = "refer, presence, message-summary";

bool isMethod(const sip_msg& msg, const char* method) { return pl_strcmp(&msg.met, method) == 0; }

// The sender of a message answered without libre, as its answer's Via names it, and a
// fresh tag for a To that has none.
struct RawSender {
    char address[64] = "";
    char toTag[17] = "";
};

std::optional<RawSender> rawSender(const struct sa& source) {
    RawSender sender;
    if (sa_ntop(&source, sender.address, sizeof(sender.address)) != 0)
        return std::nullopt;
    re_snprintf(sender.toTag, sizeof(sender.toTag), "%016llx",
                static_cast<unsigned long long>(rand_u64()));
    return sender;
}

bool isReferEvent(const sip_msg& msg) {
    const struct sip_hdr* event = sip_msg_hdr(&msg, SIP_HDR_EVENT);
    struct sipevent_event parsed {};
    return event && sipevent_event_decode(&parsed, &event->val) == 0 &&
           pl_strcasecmp(&parsed.event, "refer") == 0;
}

}  // namespace

bool UserAgent::onRequest(const sip_msg* msg, void* arg) {
    return msg && static_cast<UserAgent*>(arg)->handleRequest(*msg);
}

// RFC 3261 8.2 and 16.3 (the RFC 4475 torture cases): a request without the
// headers that identify its transaction, or with a CSeq beyond 2^31 - 1 or naming
// another method, cannot be answered meaningfully by any usage.
bool UserAgent::refuseMalformed(const sip_msg& msg) {
    if (pl_strcmp(&msg.ver, "SIP/2.0") != 0) {
        sip_reply(stack_, &msg, 505, "Version Not Supported");
        return true;
    }
    const struct sip_hdr* cseq = sip_msg_hdr(&msg, SIP_HDR_CSEQ);
    bool cseqFits = cseq != nullptr;
    if (cseq) {
        uint64_t number = 0;
        size_t digits = 0;
        for (size_t i = 0; i < cseq->val.l && cseq->val.p[i] >= '0' && cseq->val.p[i] <= '9'; ++i) {
            number = number * 10 + uint64_t(cseq->val.p[i] - '0');
            if (++digits > 10)
                break;
        }
        cseqFits = digits > 0 && digits <= 10 && number <= 0x7fffffffu;
    }
    const bool broken = !pl_isset(&msg.callid) || !cseqFits || !pl_isset(&msg.cseq.met) ||
                        pl_cmp(&msg.cseq.met, &msg.met) != 0 || !pl_isset(&msg.from.val) ||
                        !pl_isset(&msg.to.val) || !sip_msg_hdr(&msg, SIP_HDR_FROM) ||
                        !sip_msg_hdr(&msg, SIP_HDR_TO);
    if (broken) {
        sip_reply(stack_, &msg, 400, "Bad Request");
        return true;
    }
    const RequestRefusal refusal = refusalFor(msg);
    if (refusal.statusCode == 0)
        return false;
    // Statefully: a retransmitted INVITE meets the transaction, and so does the ACK.
    sip_treplyf(nullptr, nullptr, stack_, &msg, false, uint16_t(refusal.statusCode), refusal.reason.c_str(),
                "%sContent-Length: 0\r\n\r\n", refusal.headers.c_str());
    trace(msg);
    return true;
}

std::optional<std::string> UserAgent::refuseForeignVersion(const struct sa& source,
                                                           std::string_view message) {
    const std::optional<RawSender> sender = rawSender(source);
    if (!sender)
        return std::nullopt;
    VersionRefusal refusal =
        sip::refuseForeignVersion(message, sender->address, sa_port(&source), sender->toTag);
    if (!refusal.foreignRequest)
        return std::nullopt;
    // libre's trace never sees it: the log gets it here (and the answer from the trace).
    SipLog::instance().message(false, message);
    return std::move(refusal.answer);
}

std::optional<std::string> UserAgent::refuseUndecodable(const struct sa& source,
                                                        std::string_view message) {
    const std::optional<RawSender> sender = rawSender(source);
    if (!sender)
        return std::nullopt;
    UndecodableMessage checked =
        checkDecodable(message, sender->address, sa_port(&source), sender->toTag);
    if (!checked.undecodable)
        return std::nullopt;
    SipLog::instance().message(false, message);
    return std::move(checked.answer);
}

bool UserAgent::handleRequest(const sip_msg& msg) {
    if (refuseMalformed(msg))
        return true;
    const bool outOfDialog = !pl_isset(&msg.to.tag);
    if (isMethod(msg, "NOTIFY")) {
        for (auto& [aor, account] : accounts_) {
            if (account.summary && account.summary->handleNotify(msg)) {
                handleNotify(msg, true);
                return true;
            }
        }
        if (!outOfDialog)
            return false;  // another usage's dialog (a call's REFER progress, say)
        if (isReferEvent(msg)) {
            // Transfer progress belongs to a REFER of ours, never outside its dialog.
            sip_treply(nullptr, stack_, &msg, 481, "Subscription Does Not Exist");
            return true;
        }
        handleNotify(msg, false);
        return true;
    }
    if (isMethod(msg, "MESSAGE") && pager_) {
        pager_->receive(msg);
        return true;
    }
    if (!outOfDialog)
        return false;
    if (isMethod(msg, "OPTIONS")) {
        replyOptions(msg);
        trace(msg);
        return true;
    }
    if (isMethod(msg, "INFO")) {
        sip_treply(nullptr, stack_, &msg, 200, "OK");
        trace(msg);
        return true;
    }
    return false;
}

void UserAgent::replyOptions(const sip_msg& msg) {
    // One final answer that carries the capabilities; a second 200 to the same
    // request would be a protocol error.
    sip_replyf(stack_, &msg, 200, "OK",
               "Allow: %s\r\n"
               "Accept: %s\r\n"
               "Supported: %s\r\n"
               "Allow-Events: %s\r\n"
               "%s"
               "Content-Length: 0\r\n"
               "\r\n",
               kAllow, kAccept, kSupportedOptionTags, kAllowEvents,
               profile_.userAgent.empty() ? "" : ("Server: " + profile_.userAgent + "\r\n").c_str());
}

void UserAgent::handleNotify(const sip_msg& msg, bool inSubscription) {
    // Answered statefully: a retransmission meets the stack's transaction, not this.
    const struct sip_hdr* event = sip_msg_hdr(&msg, SIP_HDR_EVENT);
    struct sipevent_event parsed {};
    const bool summaryEvent = event && sipevent_event_decode(&parsed, &event->val) == 0 &&
                              pl_strcasecmp(&parsed.event, "message-summary") == 0;
    if (inSubscription) {
        if (!event || bodyText(msg).empty()) {
            sip_treply(nullptr, stack_, &msg, 400, "");
            return;
        }
        sip_treply(nullptr, stack_, &msg, 200, "OK");
        if (summaryEvent)
            readMessageSummary(msg);
        trace(msg);
        return;
    }
    sip_treply(nullptr, stack_, &msg, 200, "OK");
    if (summaryEvent && !bodyText(msg).empty())
        readMessageSummary(msg);
    trace(msg);
}

void UserAgent::readMessageSummary(const sip_msg& msg) {
    if (!msg_ctype_cmp(&msg.ctyp, "application", "simple-message-summary"))
        return;
    const std::optional<MessageSummary> summary = parseMessageSummary(bodyText(msg));
    if (!summary)
        return;
    const MessageCounts voice = summary->voice;
    const MessageCounts fax = summary->fax;
    const bool anyFax = fax.newMessages > 0 || fax.oldMessages > 0 || fax.urgentNewMessages > 0 ||
                        fax.urgentOldMessages > 0;
    queue([waiting = summary->messagesWaiting, account = summary->account, voice,
           anyFax, fax](api::Core& core) {
        core.onVoiceMessageWaiting(waiting, account, voice.urgentNewMessages,
                                   voice.urgentOldMessages, voice.newMessages, voice.oldMessages);
        core.onFaxMessageWaiting(anyFax, account, fax.urgentNewMessages, fax.urgentOldMessages,
                                 fax.newMessages, fax.oldMessages);
    });
}

}  // namespace halvero::sip
