// A UDP socket on 127.0.0.1 that plays a SIP peer by hand: datagrams sent and
// received as text, and answers built from the request they answer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "loopback_socket.h"

namespace halvero::test {

class RawPeer {
public:
    RawPeer() { fd_ = bindLoopback(SOCK_DGRAM, port_); }
    ~RawPeer() { close(fd_); }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    int port() const { return port_; }

    void sendTo(int port, const std::string& data) {
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(uint16_t(port));
        sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }

    // The next datagram, or "" when none came within the limit.
    std::string receive(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        pollfd p {fd_, POLLIN, 0};
        if (poll(&p, 1, int(limit.count())) <= 0)
            return {};
        char buffer[65536];
        const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
        return n > 0 ? std::string(buffer, size_t(n)) : std::string();
    }

    // The next datagram that starts with prefix (others are skipped), or "".
    std::string receiveStarting(const std::string& prefix,
                                std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return {};
            std::string message = receive(left);
            if (message.rfind(prefix, 0) == 0)
                return message;
        }
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// The value of the first header of that name ("" when absent).
inline std::string headerValue(const std::string& message, const std::string& name) {
    size_t at = message.find("\r\n" + name + ":");
    if (at == std::string::npos)
        return {};
    at += name.size() + 3;
    while (at < message.size() && message[at] == ' ')
        ++at;
    return message.substr(at, message.find("\r\n", at) - at);
}

// An answer to request with the given status line tail (e.g. "200 OK") and extra
// header lines (each ending in "\r\n"); toTag is added to To.
inline std::string answer(const std::string& request, const std::string& status,
                          const std::string& toTag, const std::string& extra = {}) {
    return "SIP/2.0 " + status + "\r\n" + "Via: " + headerValue(request, "Via") + "\r\n" +
           "From: " + headerValue(request, "From") + "\r\n" + "To: " + headerValue(request, "To") +
           ";tag=" + toTag + "\r\n" + "Call-ID: " + headerValue(request, "Call-ID") + "\r\n" +
           "CSeq: " + headerValue(request, "CSeq") + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

// An audio offer (PCMU) for a hand-played peer's INVITE.
inline const std::string kRawPeerOffer =
    "v=0\r\no=peer 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";

// A request from a hand-played peer at 127.0.0.1:peerPort to the core at coreUri, in
// the dialog of callId (toTag: the core's tag, empty before it answered); its Via branch
// follows method and Call-ID, so the same request sent again is a retransmission.
inline std::string peerRequest(const std::string& method, const std::string& coreUri, int peerPort,
                               const std::string& callId, const std::string& toTag, int cseq,
                               const std::string& extra = {}, const std::string& sdp = {}) {
    const std::string self = "127.0.0.1:" + std::to_string(peerPort);
    std::string text = method + " " + coreUri + " SIP/2.0\r\nVia: SIP/2.0/UDP " + self + ";branch=z9hG4bK-" +
                       method + "-" + callId + "-" + std::to_string(cseq) + "\r\nFrom: <sip:peer@" + self +
                       ">;tag=peer-" + callId + "\r\nTo: <" + coreUri + ">" + (toTag.empty() ? "" : ";tag=" + toTag) +
                       "\r\nCall-ID: " + callId + "\r\nCSeq: " + std::to_string(cseq) + " " + method +
                       "\r\nContact: <sip:peer@" + self + ">\r\nMax-Forwards: 70\r\n" + extra;
    if (!sdp.empty()) text += "Content-Type: application/sdp\r\n";
    return text + "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

// 200 to a request within a dialog (its To already carries the answering side's tag).
inline std::string okWithinDialog(const std::string& request) {
    return "SIP/2.0 200 OK\r\nVia: " + headerValue(request, "Via") + "\r\nFrom: " + headerValue(request, "From") +
           "\r\nTo: " + headerValue(request, "To") + "\r\nCall-ID: " + headerValue(request, "Call-ID") +
           "\r\nCSeq: " + headerValue(request, "CSeq") + "\r\nContent-Length: 0\r\n\r\n";
}

// The tag of a message's To header ("" when it has none).
inline std::string toTagOf(const std::string& message) {
    const std::string to = headerValue(message, "To");
    const size_t tag = to.find(";tag=");
    return tag == std::string::npos ? std::string() : to.substr(tag + 5);
}

}  // namespace halvero::test
