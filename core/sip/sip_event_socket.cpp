/*
 * Routes incoming SUBSCRIBE requests to handlers kept by event package name. The constructor
 * registers onSubscribe with libre and passes this as its argument, so the object must outlive the
 * listener, which the destructor releases.
 */
#include "core/sip/sip_event_socket.h"

#include <stdexcept>

namespace halvero::sip {

SipEventSocket::SipEventSocket(struct sip* stack) : stack_(stack) {
    if (sipevent_listen(&socket_, stack_, 32, 32, onSubscribe, this) != 0)
        throw std::runtime_error("SIP event listener could not be built");
}

SipEventSocket::~SipEventSocket() { mem_deref(socket_); }

// The name must be given in lower case, since onSubscribe lowers the received one before its
// lookup. A second call for a package replaces its handler.
void SipEventSocket::handle(const std::string& package, SubscribeHandler handler) {
    handlers_[package] = std::move(handler);
}

bool SipEventSocket::onSubscribe(const sip_msg* msg, void* arg) {
    auto& self = *static_cast<SipEventSocket*>(arg);
    const struct sip_hdr* header = sip_msg_hdr(msg, SIP_HDR_EVENT);
    struct sipevent_event event {};
    if (!header || sipevent_event_decode(&event, &header->val) != 0) {
        sip_treply(nullptr, self.stack_, msg, 400, "Bad Event Header");
        return true;
    }
    // The decoded name is a pointer and length into the message, without a NUL.
    std::string package(event.event.p, event.event.l);
    for (char& c : package)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    const auto handler = self.handlers_.find(package);
    if (handler == self.handlers_.end()) {
        std::string allowed;
        for (const auto& [name, unused] : self.handlers_) allowed += (allowed.empty() ? "" : ", ") + name;
        sip_treplyf(nullptr, nullptr, self.stack_, msg, false, 489, "Bad Event",
                    "Allow-Events: %s\r\nContent-Length: 0\r\n\r\n", allowed.c_str());
        return true;
    }
    // No reply is sent here, so answering is left to the handler.
    handler->second(*msg, event);
    return true;
}

}  // namespace halvero::sip
