// Our core as a host program drives it: made through the C interface of libhalverocore.so
// alone, with the sound devices of the machine (or of the environment the test made), on
// our end of a peer namespace's link.
#pragma once

#include <arpa/inet.h>
#include <halvero/halvero.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/recording_event_sink.h"

namespace halvero::test {

class HostCore {
public:
    HostCore(const std::string& localAddress, int lines) {
        for (int attempt = 0; attempt < 5 && !core_; ++attempt) {
            sipPort_ = freePortOn(localAddress);
            core_ = Halvero_initialize(&sink_, false, lines, "host", "host", "secret", "Wrenfoil", localAddress.c_str(),
                                       sipPort_, "", "", 0, "", 0, "", 0);
        }
        if (!core_) return;
        Halvero_addAudioCodec(core_, 0);  // PCMU, which the far ends decode themselves
        Halvero_addAudioCodec(core_, 101);
    }
    ~HostCore() {
        if (core_) Halvero_unInitialize(core_);
    }
    HostCore(const HostCore&) = delete;
    HostCore& operator=(const HostCore&) = delete;

    HalveroCore* get() const { return core_; }

    // Calls target until it answers (a peer still starting misses the first INVITE); the
    // answered session, 0 when none answered within the limit.
    int callUntilAnswered(const std::string& target, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        int session = 0;
        while (std::chrono::steady_clock::now() < end) {
            if (session == 0 || ended(session)) session = Halvero_call(core_, target.c_str(), true);
            if (session > 0 && has(SIP_EVENT_INVITE_ANSWERED, session)) return session;
            sink_.waitForCount(sink_.count() + 1, std::chrono::milliseconds(200));
        }
        return 0;
    }

    // Every event so far as "type/session/status text", for a failure's message.
    std::string events() const {
        std::string text;
        for (std::size_t i = 0; i < sink_.count(); ++i)
            sink_.inspect(i, [&](const SIPCallbackCommand& r) {
                text += std::to_string(r.eventType) + "/" + std::to_string(r.sessionId) + "/" +
                        std::to_string(r.statusCode) + " " + r.statusText + "; ";
            });
        return text.empty() ? "none" : text;
    }

    bool has(int type, int session) const {
        bool found = false;
        for (std::size_t i = 0; i < sink_.count() && !found; ++i)
            sink_.inspect(i, [&](const SIPCallbackCommand& r) { found = r.eventType == type && r.sessionId == session; });
        return found;
    }

private:
    // A UDP port on address that was free a moment ago.
    static int freePortOn(const std::string& address) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in bound{};
        bound.sin_family = AF_INET;
        ::inet_pton(AF_INET, address.c_str(), &bound.sin_addr);
        socklen_t length = sizeof bound;
        int port = 0;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
            port = ntohs(bound.sin_port);
        if (fd >= 0) ::close(fd);
        return port;
    }
    bool ended(int session) const {
        return has(SIP_EVENT_INVITE_FAILURE, session) || has(SIP_EVENT_INVITE_CLOSED, session);
    }

    RecordingEventSink sink_;
    HalveroCore* core_ = nullptr;
    int sipPort_ = 0;
};

}  // namespace halvero::test
