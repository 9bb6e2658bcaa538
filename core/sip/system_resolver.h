// Name resolution for the SIP stack through the system's resolver. libre's own DNS
// client reads no /etc/hosts and no NSS source, so the agent points it at this small
// responder on loopback instead: address queries are answered by getaddrinfo
// (/etc/hosts, NSS, DNS as the system is set up), every other query (NAPTR, SRV) is
// asked of the system's name servers through res_nquery and passed back as is.
//
// Thread: constructed and destroyed on any thread; queries are answered on a worker
// thread of its own, one at a time, without any of the core's locks. The destructor
// stops and joins that thread.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace halvero::sip {

class SystemResolver {
public:
    SystemResolver();
    ~SystemResolver();
    SystemResolver(const SystemResolver&) = delete;
    SystemResolver& operator=(const SystemResolver&) = delete;

    // False when no loopback socket could be opened (libre's own client is then used).
    bool running() const { return socket_ >= 0; }
    // Where libre's DNS client sends its queries.
    const sockaddr_in& address() const { return address_; }

    // The one question of a standard query.
    struct Question {
        std::string name;       // dotted, without the trailing dot
        uint16_t type = 0;
        size_t endOffset = 0;   // first byte after the question
    };
    // False for a datagram that is not a well-formed single-question query.
    static bool parseQuestion(const uint8_t* query, size_t length, Question& question);

    // The answer to one query datagram, or nothing for a datagram that is not a
    // well-formed single-question query. Blocks while the system resolves.
    static std::vector<uint8_t> answer(const uint8_t* query, size_t length);

private:
    void serve();

    int socket_ = -1;
    int wake_[2] = {-1, -1};  // written to stop the worker
    sockaddr_in address_{};
    std::thread worker_;
};

}  // namespace halvero::sip
