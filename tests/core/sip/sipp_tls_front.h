// TLS for sipp peers, which Debian builds without it.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "sipp_process.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace halvero::test {

// TLS in front of a sipp that listens on TCP (Debian's sipp is built without TLS):
// socat in sipp's namespace takes TLS connections on host.address:tlsPort with a
// server certificate from a CA of the test's own, and relays each over a TCP
// connection of its own to sipp at host.address:sippPort.
class SippTlsFront {
public:
    // The certificate names certifiedName (a DNS name) when given, else
    // certifiedAddress when given, else host.address.
    SippTlsFront(const SippHost& host, int tlsPort, int sippPort,
                 const std::string& certifiedAddress = {}, const std::string& certifiedName = {});
    ~SippTlsFront();
    SippTlsFront(const SippTlsFront&) = delete;
    SippTlsFront& operator=(const SippTlsFront&) = delete;

    static bool installed();
    // True once it listens, within limit.
    bool waitReady(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // The CA that signed its certificate (for TrustedCa).
    std::string caFile() const { return folder_ / "ca.pem"; }
    std::string output() const;
    // True once its output holds text, within limit (socat logs a handshake's end a moment
    // after the peer saw it).
    bool waitForOutput(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    TempDir folder_;
    int tlsPort_;
    std::unique_ptr<PeerProcess> process_;
};

}  // namespace halvero::test
