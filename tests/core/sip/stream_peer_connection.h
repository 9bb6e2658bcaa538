// The peer's end of one TCP or TLS connection in a test that plays a SIP peer by hand:
// it takes a connection its listening socket accepted (as a TLS server when given a
// context), writes text and reads whole messages, framed by their Content-Length.
#pragma once

#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "tests/core/sip/raw_peer.h"

namespace halvero::test {

class StreamPeerConnection {
public:
    StreamPeerConnection() = default;
    ~StreamPeerConnection() { close(false); }
    StreamPeerConnection(const StreamPeerConnection&) = delete;
    StreamPeerConnection& operator=(const StreamPeerConnection&) = delete;

    // Takes the accepted connection fd (and closes it when done); with a context, the
    // TLS handshake as server first. False when that failed.
    bool take(int fd, SSL_CTX* context) {
        fd_ = fd;
        if (!context) return fd_ >= 0;
        ssl_ = SSL_new(context);
        SSL_set_fd(ssl_, fd_);
        return SSL_accept(ssl_) == 1;
    }
    void write(const std::string& text) {
        if (ssl_)
            SSL_write(ssl_, text.data(), int(text.size()));
        else
            ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
    }
    // Bytes straight onto the socket, past TLS.
    void writeRaw(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    // The next whole message that starts with prefix; the others are skipped, each shown
    // to seen when set. "" when the connection ends, stop is set or limit passes first.
    std::string read(const std::string& prefix, std::chrono::milliseconds limit,
                     const std::atomic<bool>* stop = nullptr,
                     const std::function<void(const std::string&)>& seen = {}) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const size_t head = pending_.find("\r\n\r\n");
            if (head != std::string::npos) {
                const std::string length = headerValue(pending_.substr(0, head + 2), "Content-Length");
                const size_t size = head + 4 + (length.empty() ? 0 : std::stoul(length));
                if (pending_.size() >= size) {
                    std::string message = pending_.substr(0, size);
                    pending_.erase(0, size);
                    if (seen) seen(message);
                    if (message.rfind(prefix, 0) == 0) return message;
                    continue;
                }
            }
            if (std::chrono::steady_clock::now() > end || (stop && *stop)) return {};
            char buffer[4096];
            int n = 0;
            if (ssl_ && SSL_pending(ssl_) > 0) {
                n = SSL_read(ssl_, buffer, sizeof buffer);
            } else {
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0) continue;
                n = ssl_ ? SSL_read(ssl_, buffer, sizeof buffer) : int(::recv(fd_, buffer, sizeof buffer, 0));
            }
            if (n <= 0) {
                closed_ = true;
                return {};
            }
            pending_.append(buffer, size_t(n));
        }
    }
    // True once a read found the connection ended by the other side.
    bool closed() const { return closed_; }
    // Ends the connection (a TLS one with close_notify first, when asked).
    void close(bool closeNotify) {
        if (ssl_ && closeNotify) SSL_shutdown(ssl_);
        SSL_free(ssl_);
        ssl_ = nullptr;
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    SSL* ssl_ = nullptr;
    std::string pending_;
    bool closed_ = false;
};

}  // namespace halvero::test
