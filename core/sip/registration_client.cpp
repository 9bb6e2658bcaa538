#include "core/sip/registration_client.h"

#include <algorithm>

#include "core/sip/sip_uri.h"

namespace halvero::sip {
namespace {

struct ContactMatch {
    const struct sa* address;
    const std::string* user;
    int expiresSec = -1;
};

bool matchContact(const struct sip_hdr* hdr, const sip_msg*, void* arg) {
    auto* match = static_cast<ContactMatch*>(arg);
    struct sip_addr contact;
    if (sip_addr_decode(&contact, &hdr->val) != 0)
        return false;
    if (pl_strcmp(&contact.uri.user, match->user->c_str()) != 0)
        return false;
    struct sa host;
    if (sa_set(&host, &contact.uri.host, contact.uri.port) != 0 ||
        !sa_cmp(&host, match->address, SA_ALL))
        return false;
    struct pl value;
    if (msg_param_decode(&contact.params, "expires", &value) != 0)
        return false;
    match->expiresSec = static_cast<int>(std::min<uint32_t>(pl_u32(&value), INT32_MAX));
    return true;
}

}  // namespace

RegistrationClient::RegistrationClient(struct sip* stack, const SipProfile& profile,
                                       std::string contactUser, Listener& listener)
    : stack_(stack), profile_(profile), contactUser_(std::move(contactUser)), listener_(listener) {
    tmr_init(&refresh_);
    tmr_init(&keepAlive_);
    if (profile_.newDialog(&dialog_, registrarUri(profile_.aor), profile_.aor) == 0)
        callId_ = sip_dialog_callid(dialog_);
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

int RegistrationClient::refreshLeadSec(int expiresSec) {
    return std::clamp(expiresSec / 5, 1, 32);
}

bool RegistrationClient::start(int expiresSec) {
    expiresSec_ = expiresSec;
    removing_ = false;
    if (busy())
        return true;  // the REGISTER in flight already speaks for this account
    sip_loopstate_reset(&loops_);
    return send();
}

bool RegistrationClient::stop() {
    tmr_cancel(&refresh_);
    tmr_cancel(&keepAlive_);
    if (!registered_ || removing_)
        return false;
    removing_ = true;
    if (busy())
        return true;  // the removal follows the answer in flight
    sip_loopstate_reset(&loops_);
    return send();
}

bool RegistrationClient::send() {
    if (!dialog_ || !auth_)
        return false;
    const std::string userAgent = profile_.userAgentHeader();
    const int expires = removing_ ? 0 : expiresSec_;
    return sip_drequestf(&request_, stack_, true, "REGISTER", dialog_, 0, auth_, sendHandler,
                         responseHandler, this,
                         "%s"
                         "Expires: %d\r\n"
                         "Content-Length: 0\r\n"
                         "\r\n",
                         userAgent.c_str(), expires) == 0;
}

int RegistrationClient::sendHandler(enum sip_transp tp, const struct sa* src, const struct sa*,
                                    struct mbuf* mb, void* arg) {
    auto* self = static_cast<RegistrationClient*>(arg);
    self->contactAddress_ = *src;
    return SipProfile::printContact(mb, self->contactUser_, tp, src);
}

void RegistrationClient::responseHandler(int err, const sip_msg* msg, void* arg) {
    static_cast<RegistrationClient*>(arg)->onResponse(err, msg);
}

void RegistrationClient::onResponse(int err, const sip_msg* msg) {
    if (!err && msg && msg->scode < 200)
        return;
    request_ = nullptr;

    if (err || !msg) {
        const bool timedOut = err == ETIMEDOUT;
        registered_ = false;
        tmr_cancel(&refresh_);
        tmr_cancel(&keepAlive_);
        if (removing_) {
            removing_ = false;
            listener_.onUnregistered(*this, nullptr);
            return;
        }
        listener_.onRegistrationFailed(*this, timedOut ? 408 : 503,
                                       timedOut ? "Request Timeout" : "Service Unavailable",
                                       nullptr);
        return;
    }

    if (msg->scode < 300) {
        if (removing_) {
            removing_ = false;
            registered_ = false;
            listener_.onUnregistered(*this, msg);
            return;
        }
        const int granted = grantedExpiresSec(*msg);
        registered_ = true;
        if (granted > 0)
            tmr_start(&refresh_, uint64_t(granted - refreshLeadSec(granted)) * 1000, refreshTimer,
                      this);
        startKeepAlive(*msg);
        listener_.onRegistered(*this, granted, *msg);
        return;
    }

    if ((msg->scode == 401 || msg->scode == 407) && !sip_request_loops(&loops_, msg->scode) &&
        sip_auth_authenticate(auth_, msg) == 0 && send())
        return;
    if (msg->scode == 423 && !removing_ && !sip_request_loops(&loops_, msg->scode)) {
        const struct sip_hdr* minimum = sip_msg_hdr(msg, SIP_HDR_MIN_EXPIRES);
        const uint32_t minimumSec = minimum ? pl_u32(&minimum->val) : 0;
        if (minimumSec > uint32_t(expiresSec_) && minimumSec <= INT32_MAX) {
            expiresSec_ = static_cast<int>(minimumSec);
            if (send())
                return;
        }
    }

    registered_ = false;
    tmr_cancel(&refresh_);
    tmr_cancel(&keepAlive_);
    if (removing_) {
        removing_ = false;
        listener_.onUnregistered(*this, msg);
        return;
    }
    std::string reason(msg->reason.p ? msg->reason.p : "", msg->reason.l);
    listener_.onRegistrationFailed(*this, msg->scode, reason, msg);
}

int RegistrationClient::grantedExpiresSec(const sip_msg& msg) const {
    ContactMatch match{&contactAddress_, &contactUser_};
    sip_msg_hdr_apply(&msg, true, SIP_HDR_CONTACT, matchContact, &match);
    if (match.expiresSec >= 0)
        return match.expiresSec;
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
    sip_loopstate_reset(&self->loops_);
    if (!self->busy() && !self->send())
        self->listener_.onRegistrationFailed(*self, 503, "Service Unavailable", nullptr);
}

void RegistrationClient::keepAliveTimer(void* arg) {
    auto* self = static_cast<RegistrationClient*>(arg);
    struct mbuf* mb = mbuf_alloc(4);
    if (mb) {
        mbuf_write_str(mb, "\r\n\r\n");
        mb->pos = 0;
        sip_send(self->stack_, nullptr, self->flowTransport_, &self->flowPeer_, mb);
        mem_deref(mb);
    }
    tmr_start(&self->keepAlive_, kKeepAliveMs, keepAliveTimer, self);
}

}  // namespace halvero::sip
