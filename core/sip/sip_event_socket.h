// The agent's one listener for SIP events (RFC 6665) on libre's sipevent: every
// subscription we make or accept, and every REFER's implicit subscription, hangs on
// it, so NOTIFYs and SUBSCRIBEs within them find their usage. A new SUBSCRIBE goes to
// the handler of its event package; a package nobody handles gets 489.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "core/sip/libre.h"

namespace halvero::sip {

class SipEventSocket {
public:
    // Handles a SUBSCRIBE outside any dialog for its package; event is its decoded
    // Event header. Called on the stack thread with the stack lock held.
    using SubscribeHandler = std::function<void(const sip_msg& msg, const sipevent_event& event)>;

    // Thread: built, used and destroyed with the stack lock held. Listens behind the
    // listeners already on stack. Throws std::runtime_error when libre cannot.
    explicit SipEventSocket(struct sip* stack);
    ~SipEventSocket();
    SipEventSocket(const SipEventSocket&) = delete;
    SipEventSocket& operator=(const SipEventSocket&) = delete;

    struct sipevent_sock* get() const { return socket_; }
    void handle(const std::string& package, SubscribeHandler handler);

private:
    static bool onSubscribe(const sip_msg* msg, void* arg);

    struct sip* stack_;
    struct sipevent_sock* socket_ = nullptr;
    std::map<std::string, SubscribeHandler> handlers_;
};

}  // namespace halvero::sip
