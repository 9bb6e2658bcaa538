/*
 * Keeps one account registered by sending REGISTER, reading the answer and arming a timer for the
 * next one. start, stop, flowClosed and refreshTimer lead to send, sendHandler adds the Contact,
 * and the answer arrives in onResponse, which schedules a refresh, sends again, ends a removal or
 * calls fail. A non-null request_ marks the REGISTER in flight, and the timer refresh_ serves both
 * the refresh and the retry after a failure. contactAddress_ ties these steps together, as it
 * tells our own binding from others.
 */
#include "core/sip/registration_client.h"

#include <algorithm>
#include <cstring>

#include "core/sip/retry_timing.h"
#include "core/sip/sip_uri.h"

namespace halvero::sip {
namespace {

// Carries the search through the header callback: address and user are borrowed from the client,
// and -1 means that no expires was found.
struct ContactMatch {
    const struct sa* address;
    const std::string* user;
    int count = 0;
    int oursSec = -1;   // expires of the Contact with our address
    int firstSec = -1;  // expires of the first Contact
};

int expiresParam(const struct sip_addr& contact) {
    struct pl value;
    if (msg_param_decode(&contact.params, "expires", &value) != 0)
        return -1;
    // The cap keeps a huge value from turning negative, which would read as "no expires":
    // 4294967295 becomes 2147483647.
    return static_cast<int>(std::min<uint32_t>(pl_u32(&value), INT32_MAX));
}

bool matchContact(const struct sip_hdr* hdr, const sip_msg*, void* arg) {
    auto* match = static_cast<ContactMatch*>(arg);
    struct sip_addr contact;
    // Returning false, here and at the end, makes libre go on to the next Contact. One that cannot
    // be decoded is not counted.
    if (sip_addr_decode(&contact, &hdr->val) != 0)
        return false;
    if (match->count++ == 0)
        match->firstSec = expiresParam(contact);
    struct sa host;
    // A Contact is ours when user, address and port all agree. sa_set takes only a numeric
    // address, so a Contact with a host name is never taken for ours.
    if (match->oursSec < 0 && pl_strcmp(&contact.uri.user, match->user->c_str()) == 0 &&
        sa_set(&host, &contact.uri.host, contact.uri.port) == 0 &&
        sa_cmp(&host, match->address, SA_ALL))
        match->oursSec = expiresParam(contact);
    return false;
}

}  // namespace

RegistrationClient::RegistrationClient(struct sip* stack, const SipProfile& profile,
                                       std::string contactUser, Listener& listener)
    : stack_(stack), profile_(profile), contactUser_(std::move(contactUser)),
      target_(registrarUri(profile.aor)), listener_(listener) {
    tmr_init(&refresh_);
    tmr_init(&keepAlive_);
    // One dialog serves every REGISTER of this object, which keeps them under one Call-ID. If
    // dialog_ or auth_ stays null, send reports EINVAL.
    if (profile_.newDialog(&dialog_, target_, profile_.aor) == 0)
        callId_ = sip_dialog_callid(dialog_);
    // The final false tells libre not to hold a reference on the profile, which is a plain C++
    // object; it must outlive this client.
    sip_auth_alloc(&auth_, SipProfile::credentials, const_cast<SipProfile*>(&profile_), false);
}

RegistrationClient::~RegistrationClient() {
    // Dropping a request in flight detaches its handlers from this object.
    mem_deref(request_);
    tmr_cancel(&refresh_);
    tmr_cancel(&keepAlive_);
    mem_deref(auth_);
    mem_deref(dialog_);
}

bool RegistrationClient::isTransient(int statusCode) {
    switch (statusCode) {
    case 408: case 480: case 500: case 503: case 504:
        return true;
    default:
        return false;
    }
}

bool RegistrationClient::start(int expiresSec) {
    expiresSec_ = expiresSec;
    removing_ = false;
    recoveringFlow_ = false;
    failures_ = 0;
    contactFixed_ = false;
    if (busy())
        return true;  // the REGISTER in flight already speaks for this account
    tmr_cancel(&refresh_);
    retrying_ = false;
    const int err = send();
    if (err) {
        fail(503, std::string("Service Unavailable (") + std::strerror(err) + ")", nullptr, 0);
        return false;
    }
    return true;
}

bool RegistrationClient::stop() {
    tmr_cancel(&refresh_);
    tmr_cancel(&keepAlive_);
    retrying_ = false;
    if (!registered_ || removing_)
        return false;
    removing_ = true;
    if (busy())
        return true;  // the removal follows the answer in flight
    return send() == 0;
}

int RegistrationClient::send(bool newRequest) {
    if (!dialog_ || !auth_)
        return EINVAL;
    // A resend after 401, 407 or 423 passes false and keeps the loop state, so a registrar that
    // repeats its challenge cannot keep us sending for ever. A fresh REGISTER starts the count
    // again.
    if (newRequest) {
        sip_loopstate_reset(&loops_);
        challengeAnswered_ = false;
    }
    if (profile_.transports)
        profile_.transports->selectForHost(profile_.transport, profile_.nextHopHost(target_));
    const std::string userAgent = profile_.userAgentHeader();
    const int expires = removing_ ? 0 : expiresSec_;
    // The Contact is missing here because it depends on the local address, known only when libre
    // has picked the transport and calls sendHandler. userAgent stands directly before Expires, so
    // it must bring its own line end.
    return sip_drequestf(&request_, stack_, true, "REGISTER", dialog_, 0, auth_, sendHandler,
                         responseHandler, this,
                         "%s"
                         "Expires: %d\r\n"
                         "Content-Length: 0\r\n"
                         "\r\n",
                         userAgent.c_str(), expires);
}

int RegistrationClient::sendHandler(enum sip_transp tp, const struct sa* src, const struct sa* dst,
                                    struct mbuf* mb, void* arg) {
    auto* self = static_cast<RegistrationClient*>(arg);
    int err = self->profile_.printContact(mb, self->contactUser_, tp, src, dst, self->target_,
                                          &self->contactAddress_);
    // expires=0 on this Contact removes the old binding alone, in the same REGISTER that sets up
    // the new one.
    if (!self->staleContact_.empty()) {
        err |= mbuf_printf(mb, "Contact: %s;expires=0\r\n", self->staleContact_.c_str());
        self->staleContact_.clear();
    }
    return err;
}

void RegistrationClient::responseHandler(int err, const sip_msg* msg, void* arg) {
    static_cast<RegistrationClient*>(arg)->onResponse(err, msg);
}

void RegistrationClient::onResponse(int err, const sip_msg* msg) {
    if (!err && msg && msg->scode < 200)
        return;
    // libre is done with the request after a final answer. Clearing the pointer first makes busy()
    // false for the listener and lets send store a new request below.
    request_ = nullptr;

    if (err || !msg) {
        if (removing_) {
            finishRemoval(nullptr);
            return;
        }
        if (err == ETIMEDOUT)
            fail(408, "Request Timeout", nullptr, 0);
        else
            fail(503, std::string("Service Unavailable (") + std::strerror(err) + ")", nullptr, 0);
        return;
    }

    if (msg->scode < 300) {
        if (removing_) {
            finishRemoval(msg);
            return;
        }
        const int granted = grantedExpiresSec(*msg);
        registered_ = true;
        failures_ = 0;
        retrying_ = false;
        recoveringFlow_ = false;
        startKeepAlive(*msg);
        listener_.onRegistered(*this, granted, *msg);
        // On TCP and TLS the registrar reaches us over this connection: the binding
        // must name the connection's own address, known only once it is open.
        if (isStream(msg->tp) && !contactFixed_ && sa_isset(&msg->dst, SA_ALL) &&
            !sa_cmp(&msg->dst, &contactAddress_, SA_ALL)) {
            // Allows one correction for each start or lost flow; without this mark, a Contact that
            // never came to match would bring another REGISTER after every success.
            contactFixed_ = true;
            char stale[128] = "";
            // Written before send, because sendHandler hands contactAddress_ to printContact for
            // the new Contact.
            re_snprintf(stale, sizeof(stale), "<sip:%s@%J%s>", contactUser_.c_str(),
                        &contactAddress_, sip_transp_param(msg->tp));
            staleContact_ = stale;
            // No refresh is armed here: the answer to this second REGISTER does that.
            if (send() == 0)
                return;
            staleContact_.clear();
        }
        if (granted > 0)
            tmr_start(&refresh_, refreshDelayMs(granted), refreshTimer, this);
        return;
    }

    if ((msg->scode == 401 || msg->scode == 407) && !sip_request_loops(&loops_, msg->scode) &&
        SipProfile::answerChallenge(auth_, *msg, challengeAnswered_) && send(false) == 0)
        return;
    if (msg->scode == 423 && !removing_ && !sip_request_loops(&loops_, msg->scode)) {
        const struct sip_hdr* minimum = sip_msg_hdr(msg, SIP_HDR_MIN_EXPIRES);
        const uint32_t minimumSec = minimum ? pl_u32(&minimum->val) : 0;
        // Only a longer time than the one asked for is taken up, since repeating the same value
        // would be refused again. With 600 asked and a minimum of 1800, 1800 is sent now and in
        // later REGISTERs.
        if (minimumSec > uint32_t(expiresSec_) && minimumSec <= INT32_MAX) {
            expiresSec_ = static_cast<int>(minimumSec);
            if (send(false) == 0)
                return;
        }
    }

    if (removing_) {
        finishRemoval(msg);
        return;
    }
    int retryAfterSec = 0;
    if (const struct sip_hdr* retryAfter = sip_msg_hdr(msg, SIP_HDR_RETRY_AFTER))
        retryAfterSec = int(std::min<uint32_t>(pl_u32(&retryAfter->val), INT32_MAX));
    fail(msg->scode, std::string(msg->reason.p ? msg->reason.p : "", msg->reason.l), msg,
         retryAfterSec);
}

void RegistrationClient::flowClosed(enum sip_transp transport, const struct sa& peer) {
    // Only the connection that brought the last successful answer counts, as startKeepAlive noted
    // it; the closing of another one changes nothing.
    if (!isStream(transport) || !registered_ || removing_ || transport != flowTransport_ ||
        !sa_cmp(&peer, &flowPeer_, SA_ALL))
        return;
    tmr_cancel(&keepAlive_);
    tmr_cancel(&refresh_);
    // The binding names the closed connection, which nothing reaches any more: it goes
    // with the REGISTER that names the new one.
    char stale[128] = "";
    re_snprintf(stale, sizeof(stale), "<sip:%s@%J%s>", contactUser_.c_str(), &contactAddress_,
                sip_transp_param(transport));
    staleContact_ = stale;
    // The new connection may have another local port, so its Contact may be corrected once more.
    contactFixed_ = false;
    recoveringFlow_ = true;
    // A REGISTER that left over the closed connection would get no answer there.
    request_ = static_cast<struct sip_request*>(mem_deref(request_));
    const int err = send();
    if (err)
        fail(503, std::string("Service Unavailable (") + std::strerror(err) + ")", nullptr, 0);
}

void RegistrationClient::finishRemoval(const sip_msg* msg) {
    removing_ = false;
    registered_ = false;
    tmr_cancel(&keepAlive_);
    listener_.onUnregistered(*this, msg);
}

void RegistrationClient::fail(int statusCode, const std::string& reason, const sip_msg* msg,
                              int retryAfterSec) {
    registered_ = false;
    tmr_cancel(&refresh_);
    tmr_cancel(&keepAlive_);
    // A server that is down or busy for a while must not end the registration for
    // good: retry after its Retry-After or the back-off. A refusal stays final.
    retrying_ = statusCode == 408 || isTransient(statusCode) || !msg;
    // Without a message the failure is retried whatever the status. An answer such as 403 is
    // final: no timer is armed until start is called again.
    if (retrying_) {
        ++failures_;
        uint64_t delayMs = retryDelayMs(retryAfterSec, failures_);
        // After a lost flow the wait is at most 2000 ms for the first failure, 4000 for the second
        // and 8000 for the third; the shift stops at 8, which is 512000 ms. This can only shorten
        // the usual delay.
        if (recoveringFlow_ && !msg)
            delayMs = std::min(delayMs, kFlowRetryMs << std::min(failures_ - 1, 8));
        tmr_start(&refresh_, delayMs, refreshTimer, this);
    }
    // Told last, so that the listener already sees registered() and retrying() as they now stand.
    listener_.onRegistrationFailed(*this, statusCode, reason, msg);
}

int RegistrationClient::grantedExpiresSec(const sip_msg& msg) const {
    // A registrar behind or in front of NAT may rewrite our Contact: ours is the one
    // with our address, else the only one, else the Expires header.
    ContactMatch match{&contactAddress_, &contactUser_};
    sip_msg_hdr_apply(&msg, true, SIP_HDR_CONTACT, matchContact, &match);
    if (match.oursSec >= 0)
        return match.oursSec;
    // With several Contacts and none of them ours, the first may belong to another device, so its
    // time is not used.
    if (match.count == 1 && match.firstSec >= 0)
        return match.firstSec;
    if (pl_isset(&msg.expires))
        return static_cast<int>(std::min<uint32_t>(pl_u32(&msg.expires), INT32_MAX));
    return expiresSec_;
}

void RegistrationClient::startKeepAlive(const sip_msg& msg) {
    flowPeer_ = msg.src;
    flowTransport_ = msg.tp;
    tmr_start(&keepAlive_, kKeepAliveMs, keepAliveTimer, this);
}

void RegistrationClient::refreshTimer(void* arg) {
    auto* self = static_cast<RegistrationClient*>(arg);
    // The pending retry becomes a try here; fail sets the mark again if this one fails too.
    self->retrying_ = false;
    if (self->busy())
        return;
    const int err = self->send();
    if (err)
        self->fail(503, std::string("Service Unavailable (") + std::strerror(err) + ")", nullptr,
                   0);
}

void RegistrationClient::keepAliveTimer(void* arg) {
    auto* self = static_cast<RegistrationClient*>(arg);
    struct mbuf* mb = mbuf_alloc(4);
    if (mb) {
        mbuf_write_str(mb, "\r\n\r\n");
        // Writing leaves pos at the end of the buffer, and sending starts at pos, so without this
        // step nothing would go out.
        mb->pos = 0;
        sip_send(self->stack_, nullptr, self->flowTransport_, &self->flowPeer_, mb);
        mem_deref(mb);
    }
    // Armed again even when no buffer could be had, so one missed keep-alive does not end the
    // series.
    tmr_start(&self->keepAlive_, kKeepAliveMs, keepAliveTimer, self);
}

}  // namespace halvero::sip
