/*
 * Answers DNS queries arriving on a loopback UDP socket. The constructor binds the socket and
 * starts a worker, whose loop in serve() waits for a datagram or a wake-up byte, hands the
 * datagram to answer() and sends back the result. answer() parses the question, then builds
 * address records from getaddrinfo or fetches other types from the name servers. The worker uses
 * the descriptors without a lock: they are set before it starts and closed only after it is
 * joined.
 */
#include "core/sip/system_resolver.h"

#include <arpa/nameser.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <resolv.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace halvero::sip {
namespace {

constexpr size_t kHeaderBytes = 12;
constexpr size_t kMaxMessageBytes = 4096;
constexpr uint16_t kTypeA = 1;
// getaddrinfo reports no time to live, so address records carry this fixed one.
constexpr uint32_t kTtlSec = 60;

using Question = SystemResolver::Question;

// DNS numbers are big-endian; the bytes 0x01 0x02 give 258.
uint16_t read16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

}  // namespace

bool SystemResolver::parseQuestion(const uint8_t* query, size_t length, Question& q) {
    q = Question{};
    if (!query || length < kHeaderBytes || length > kMaxMessageBytes)
        return false;
    const uint16_t flags = read16(query + 2);
    // Refuses responses (top bit), operations other than a standard query, and any question count
    // but one. Flags of 0x0100 pass, 0x8180 does not.
    if ((flags & 0x8000) || ((flags >> 11) & 0xf) != 0 || read16(query + 4) != 1)
        return false;
    size_t at = kHeaderBytes;
    // Each label is a length byte and its text, and a zero length ends the name. For sip.example
    // the loop reads 3, 7 and 0 and leaves at on 25, so endOffset becomes 29.
    while (true) {
        if (at >= length)
            return false;
        const uint8_t label = query[at++];
        if (label == 0)
            break;
        // A pointer byte is 192 or more, so the limit of 63 catches it. The bounds check comes
        // before the append, which would otherwise read past the datagram.
        if (label > 63 || at + label > length || q.name.size() + label + 1 > 253)
            return false;  // compression pointers have no place in a query's name
        if (!q.name.empty())
            q.name += '.';
        q.name.append(reinterpret_cast<const char*>(query + at), label);
        at += label;
    }
    // The root name is refused, and the four bytes of type and class must be present.
    if (q.name.empty() || at + 4 > length)
        return false;
    q.type = read16(query + at);
    q.endOffset = at + 4;
    return true;
}

namespace {

// Header and question of the answer to query: same id and question, recursion
// available, rcode as given.
std::vector<uint8_t> answerHead(const uint8_t* query, const Question& q, uint16_t answers,
                                uint8_t rcode) {
    // The copy ends with the question, dropping any additional records of the query; their counts
    // are zeroed below to match.
    std::vector<uint8_t> out(query, query + q.endOffset);
    // The recursion-desired bit is carried over from the query. With it set and a name error (3),
    // the flags become 0x8183.
    const uint16_t flags = uint16_t(0x8000 | (read16(query + 2) & 0x0100) | 0x0080 | rcode);
    out[2] = uint8_t(flags >> 8);
    out[3] = uint8_t(flags);
    out[6] = uint8_t(answers >> 8);
    out[7] = uint8_t(answers);
    std::fill(out.begin() + 8, out.begin() + 12, 0);
    return out;
}

std::vector<uint8_t> addressAnswer(const uint8_t* query, const Question& q) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing each address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int err = getaddrinfo(q.name.c_str(), nullptr, &hints, &found);
    if (err != 0)
        return answerHead(query, q, 0, err == EAI_NONAME ? ns_r_nxdomain : ns_r_servfail);
    std::vector<in_addr> addresses;
    // Each address becomes a 16-byte record, so the cap of 16 limits them to 256 bytes. Repeated
    // addresses are dropped, and the order getaddrinfo chose is kept.
    for (addrinfo* entry = found; entry && addresses.size() < 16; entry = entry->ai_next) {
        const in_addr address = reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr;
        if (std::none_of(addresses.begin(), addresses.end(),
                         [&](const in_addr& a) { return a.s_addr == address.s_addr; }))
            addresses.push_back(address);
    }
    freeaddrinfo(found);
    std::vector<uint8_t> out = answerHead(query, q, uint16_t(addresses.size()), ns_r_noerror);
    for (const in_addr& address : addresses) {
        // A compression pointer: the top two bits set, then offset 12, where the question starts.
        put16(out, 0xc00c);  // the name of the question
        put16(out, kTypeA);
        put16(out, ns_c_in);
        // The time to live is 32 bits wide, written as two halves: 60 goes out as 0 and 60.
        put16(out, uint16_t(kTtlSec >> 16));
        put16(out, uint16_t(kTtlSec));
        put16(out, 4);
        // s_addr is already in network order, so its bytes are copied unswapped.
        const auto* bytes = reinterpret_cast<const uint8_t*>(&address.s_addr);
        out.insert(out.end(), bytes, bytes + 4);
    }
    return out;
}

std::vector<uint8_t> forwardedAnswer(const uint8_t* query, const Question& q) {
    // A new state for each query makes res_ninit read the resolver configuration again, so changes
    // to it are picked up.
    struct __res_state state;
    std::memset(&state, 0, sizeof(state));
    if (res_ninit(&state) != 0)
        return answerHead(query, q, 0, ns_r_servfail);
    std::vector<uint8_t> response(kMaxMessageBytes);
    const int length = res_nquery(&state, q.name.c_str(), ns_c_in, q.type, response.data(),
                                  int(response.size()));
    // A missing name or missing data also comes back as a negative length; only this field tells
    // them apart, and it is read before the state is closed.
    const int failure = state.res_h_errno;
    res_nclose(&state);
    if (length < int(kHeaderBytes)) {
        // No data for the name is an empty answer; anything else a failure, so libre
        // goes on to its next step.
        const uint8_t rcode = failure == HOST_NOT_FOUND ? ns_r_nxdomain
                              : failure == NO_DATA      ? ns_r_noerror
                                                        : ns_r_servfail;
        return answerHead(query, q, 0, rcode);
    }
    // A length above the buffer means the answer did not fit: 5000 is cut to 4096 and the
    // truncated bit set.
    response.resize(std::min<size_t>(size_t(length), response.size()));
    if (size_t(length) > kMaxMessageBytes)
        response[2] |= 0x02;  // truncated
    // res_nquery asked under an id of its own; the client recognises the answer only by the id it
    // sent.
    response[0] = query[0];
    response[1] = query[1];
    return response;
}

}  // namespace

std::vector<uint8_t> SystemResolver::answer(const uint8_t* query, size_t length) {
    Question q;
    if (!parseQuestion(query, length, q))
        return {};
    return q.type == kTypeA ? addressAnswer(query, q) : forwardedAnswer(query, q);
}

SystemResolver::SystemResolver() {
    socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0)
        return;
    address_.sin_family = AF_INET;
    address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free one, and getsockname writes it back for address(). The
    // pipe comes last, so a failure at any step leaves only the socket to close.
    socklen_t size = sizeof(address_);
    if (bind(socket_, reinterpret_cast<sockaddr*>(&address_), sizeof(address_)) != 0 ||
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address_), &size) != 0 ||
        pipe2(wake_, O_CLOEXEC) != 0) {
        close(socket_);
        socket_ = -1;
        return;
    }
    worker_ = std::thread([this] { serve(); });
}

SystemResolver::~SystemResolver() {
    if (worker_.joinable()) {
        const char stop = 1;
        if (write(wake_[1], &stop, 1) < 0) {
        }
        // The wake-up byte is seen only at the next poll(), so this waits for a lookup in progress
        // to finish.
        worker_.join();
    }
    for (int fd : {socket_, wake_[0], wake_[1]})
        if (fd >= 0)
            close(fd);
}

void SystemResolver::serve() {
    std::vector<uint8_t> query(kMaxMessageBytes);
    for (;;) {
        pollfd fds[2] = {{socket_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked before the socket, so a stop wins over queries still waiting.
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        sockaddr_in from{};
        socklen_t fromSize = sizeof(from);
        const ssize_t length = recvfrom(socket_, query.data(), query.size(), 0,
                                        reinterpret_cast<sockaddr*>(&from), &fromSize);
        // Only this machine may ask (the socket is on loopback anyway).
        if (length <= 0 || from.sin_addr.s_addr != htonl(INADDR_LOOPBACK))
            continue;
        const std::vector<uint8_t> response = answer(query.data(), size_t(length));
        if (!response.empty())
            sendto(socket_, response.data(), response.size(), 0,
                   reinterpret_cast<const sockaddr*>(&from), fromSize);
    }
}

}  // namespace halvero::sip
