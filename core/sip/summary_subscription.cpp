/*
 * Keeps one SUBSCRIBE dialog alive. start() makes a fresh dialog and sends the request,
 * onResponse() picks the next step from the answer, and handleNotify() notices when the notifier
 * ends the subscription. One timer serves both refresh and retry, so arming it for one replaces
 * the other. A non-null request_ marks a request in flight, and stopping_ makes a late success
 * lead to an unsubscribe instead of a refresh.
 */
#include "core/sip/summary_subscription.h"

#include <algorithm>

#include "core/sip/retry_timing.h"

namespace halvero::sip {

SummarySubscription::SummarySubscription(struct sip* stack, const SipProfile& profile,
                                         std::string target, std::string contactUser,
                                         std::function<void(const sip_msg&)> refused)
    : stack_(stack), profile_(profile), target_(std::move(target)),
      contactUser_(std::move(contactUser)), refused_(std::move(refused)) {
    tmr_init(&timer_);
    // The profile is kept by reference and also passed as the credentials callback's argument, so
    // it must outlive this object. If the allocation fails, auth_ stays null and send() returns
    // false.
    sip_auth_alloc(&auth_, SipProfile::credentials, const_cast<SipProfile*>(&profile_), false);
}

SummarySubscription::~SummarySubscription() {
    // Dropping a request in flight detaches its handlers from this object.
    mem_deref(request_);
    // The timer's callbacks get this object as their argument, so none may fire after it is gone.
    tmr_cancel(&timer_);
    mem_deref(auth_);
    mem_deref(dialog_);
}

uint64_t SummarySubscription::retryDelayMs(int retryAfterSec, int failures) {
    return sip::retryDelayMs(retryAfterSec, failures);
}

bool SummarySubscription::newDialog() {
    // mem_deref returns null, so dialog_ does not keep pointing at the released dialog if making
    // the new one fails.
    dialog_ = static_cast<struct sip_dialog*>(mem_deref(dialog_));
    return profile_.newDialog(&dialog_, target_, target_) == 0;
}

bool SummarySubscription::start() {
    stopping_ = false;
    return newDialog() && send(kExpiresSec);
}

void SummarySubscription::stop() {
    tmr_cancel(&timer_);
    // Sign-out and shut-down both stop the subscription: one unsubscribe is enough.
    if (stopping_)
        return;
    stopping_ = true;
    // With a request in flight nothing is sent here: onResponse() sees stopping_ and unsubscribes
    // once the answer is in.
    if (dialog_ && sip_dialog_established(dialog_) && !busy())
        send(0);
}

bool SummarySubscription::send(int expiresSec, bool newRequest) {
    if (!dialog_ || !auth_)
        return false;
    // The repeat after a challenge passes false and keeps both, so that loop detection spans the
    // whole exchange rather than starting over with each 401 or 407.
    if (newRequest) {
        sip_loopstate_reset(&loops_);
        challengeAnswered_ = false;
    }
    // Repeated unchanged after a challenge; 0 also tells onResponse() that the request was itself
    // an unsubscribe.
    lastExpiresSec_ = expiresSec;
    if (profile_.transports)
        profile_.transports->selectForHost(profile_.transport, profile_.nextHopHost(target_));
    const std::string userAgent = profile_.userAgentHeader();
    // The user agent header must bring its own line ending, since the format puts Event directly
    // after it. The Contact is added by sendHandler().
    return sip_drequestf(&request_, stack_, true, "SUBSCRIBE", dialog_, 0, auth_, sendHandler,
                         responseHandler, this,
                         "%s"
                         "Event: message-summary\r\n"
                         "Accept: application/simple-message-summary\r\n"
                         "Expires: %d\r\n"
                         "Content-Length: 0\r\n"
                         "\r\n",
                         userAgent.c_str(), expiresSec) == 0;
}

// The Contact depends on the transport and local address, which are known only when libre is about
// to send.
int SummarySubscription::sendHandler(enum sip_transp tp, const struct sa* src, const struct sa* dst,
                                     struct mbuf* mb, void* arg) {
    auto* self = static_cast<SummarySubscription*>(arg);
    return self->profile_.printContact(mb, self->contactUser_, tp, src, dst, self->target_);
}

void SummarySubscription::responseHandler(int err, const sip_msg* msg, void* arg) {
    static_cast<SummarySubscription*>(arg)->onResponse(err, msg);
}

void SummarySubscription::onResponse(int err, const sip_msg* msg) {
    // A provisional answer leaves request_ set, so busy() stays true until the final one.
    if (!err && msg && msg->scode < 200)
        return;
    request_ = nullptr;
    if (stopping_) {
        // Stopped while the subscription was being made: end what the notifier made.
        if (!err && msg && msg->scode < 300 && lastExpiresSec_ != 0) {
            if (!sip_dialog_established(dialog_))
                sip_dialog_create(dialog_, msg);
            send(0);
        }
        return;
    }
    if (err || !msg) {
        ++failures_;
        scheduleRetry(0);
        return;
    }
    if (msg->scode < 300) {
        failures_ = 0;
        if (!sip_dialog_established(dialog_))
            sip_dialog_create(dialog_, msg);
        // Without an Expires header the requested time is assumed. The clamp keeps a huge value
        // positive: 4294967295 becomes 2147483647. A grant of 0 arms no refresh.
        const int granted =
            pl_isset(&msg->expires) ? int(std::min<uint32_t>(pl_u32(&msg->expires), INT32_MAX))
                                    : kExpiresSec;
        if (granted > 0)
            tmr_start(&timer_, refreshDelayMs(granted), refreshTimer, this);
        return;
    }
    // The conditions run in order: stop on a loop, take up the challenge, then repeat with the
    // same Expires. If one fails, control falls through and the answer counts as a refusal.
    if ((msg->scode == 401 || msg->scode == 407) && !sip_request_loops(&loops_, msg->scode) &&
        SipProfile::answerChallenge(auth_, *msg, challengeAnswered_) &&
        send(lastExpiresSec_, false))
        return;
    // The notifier refused: retrying would only be refused again.
    alive_ = false;
    tmr_cancel(&timer_);
    if (refused_)
        refused_(*msg);
}

bool SummarySubscription::handleNotify(const sip_msg& notify) {
    if (!dialog_ || pl_strcmp(&notify.callid, sip_dialog_callid(dialog_)) != 0)
        return false;
    // A NOTIFY can overtake the answer to the SUBSCRIBE. The dialog is then made from it, and
    // onResponse() finds it established.
    if (!sip_dialog_established(dialog_))
        sip_dialog_create(dialog_, &notify);
    const struct sip_hdr* stateHeader = sip_msg_hdr(&notify, SIP_HDR_SUBSCRIPTION_STATE);
    struct sipevent_substate state;
    // While stopping, a terminated state is the expected end and must not start a new
    // subscription.
    if (!stopping_ && stateHeader && sipevent_substate_decode(&state, &stateHeader->val) == 0 &&
        state.state == SIPEVENT_TERMINATED) {
        int retryAfterSec = 0;
        if (pl_isset(&state.retry_after))
            retryAfterSec = int(std::min<uint32_t>(pl_u32(&state.retry_after), INT32_MAX));
        // The last 2xx set the count to 0, so the first termination after it backs off as failure
        // 1.
        ++failures_;
        scheduleRetry(retryAfterSec);
    }
    return true;
}

void SummarySubscription::scheduleRetry(int retryAfterSec) {
    tmr_start(&timer_, retryDelayMs(retryAfterSec, failures_), retryTimer, this);
}

// Refreshes inside the existing dialog. If the request cannot be sent, the retry timer takes over
// and start() builds a new dialog.
void SummarySubscription::refreshTimer(void* arg) {
    auto* self = static_cast<SummarySubscription*>(arg);
    if (!self->busy() && !self->send(kExpiresSec)) {
        ++self->failures_;
        self->scheduleRetry(0);
    }
}

// start() clears stopping_, so this must not run after stop(); that is why stop() cancels the
// timer even when it sends nothing.
void SummarySubscription::retryTimer(void* arg) {
    auto* self = static_cast<SummarySubscription*>(arg);
    if (self->busy())
        return;
    if (!self->start()) {
        ++self->failures_;
        self->scheduleRetry(0);
    }
}

}  // namespace halvero::sip
