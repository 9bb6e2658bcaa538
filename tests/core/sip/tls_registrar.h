// A small TLS registrar for tests: a CA of its own, a server certificate for a
// chosen subject-alternative name, and a thread on 127.0.0.1 that answers every
// REGISTER with 200.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace halvero::test {

class TlsRegistrar {
public:
    // san: e.g. "IP:127.0.0.1" or "DNS:other.example". trustedCa: whether the CA
    // file (caFile()) signs the server certificate; otherwise a second, unknown CA
    // does.
    TlsRegistrar(const std::string& san, bool trustedCa);
    ~TlsRegistrar();
    TlsRegistrar(const TlsRegistrar&) = delete;
    TlsRegistrar& operator=(const TlsRegistrar&) = delete;

    int port() const { return port_; }
    // The CA a client should trust (PEM).
    std::string caFile() const { return folder_ / "ca.pem"; }
    int registersAnswered() const { return answered_; }
    int handshakesFailed() const { return failedHandshakes_; }

private:
    void serve();

    TempDir folder_;
    int listenFd_ = -1;
    int port_ = 0;
    void* context_ = nullptr;  // SSL_CTX
    std::atomic<bool> stop_{false};
    std::atomic<int> answered_{0};
    std::atomic<int> failedHandshakes_{0};
    std::thread thread_;
};

}  // namespace halvero::test
