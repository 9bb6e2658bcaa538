/*
 * Runs socat as a child process that terminates TLS for a plain TCP sipp. The constructor makes
 * the certificates first and starts socat only if that worked, so a null process_ is the lasting
 * sign of failure: waiting then returns false at once and output() gives a fixed text. Callers
 * wait for readiness before connecting.
 */
#include "sipp_tls_front.h"

#include "test_certificates.h"

namespace halvero::test {

bool SippTlsFront::installed() { return programExists("socat"); }

SippTlsFront::SippTlsFront(const SippHost& host, int tlsPort, int sippPort,
                           const std::string& certifiedAddress, const std::string& certifiedName)
    : tlsPort_(tlsPort) {
    const std::string dir = folder_.path();
    if (!makeTestCertificates(dir, certifiedAddress.empty() ? host.address : certifiedAddress,
                              certifiedName))
        return;
    std::vector<std::string> args;
    // A host in a network namespace gets the prefix "ip netns exec <netns>" before the socat
    // command; with an empty netns the arguments start at "socat" itself.
    if (!host.netns.empty())
        args = {"ip", "netns", "exec", host.netns};
    const std::vector<std::string> socat = {
        "socat", "-d",
        "OPENSSL-LISTEN:" + std::to_string(tlsPort) + ",bind=" + host.address +
            ",reuseaddr,fork,verify=0,cert=" + dir + "/server.pem,key=" + dir + "/server.key",
        "TCP:" + host.address + ":" + std::to_string(sippPort)};
    args.insert(args.end(), socat.begin(), socat.end());
    process_ = std::make_unique<PeerProcess>(std::move(args), dir);
}

SippTlsFront::~SippTlsFront() {
    if (process_)
        process_->stop();
}

bool SippTlsFront::waitReady(std::chrono::milliseconds limit) {
    return process_ && process_->pid() > 0 && waitForTcpListener(tlsPort_, limit, process_->pid());
}

std::string SippTlsFront::output() const { return process_ ? process_->output() : "no certificates"; }

bool SippTlsFront::waitForOutput(const std::string& text, std::chrono::milliseconds limit) {
    return process_ && process_->waitForOutput(text, limit);
}

}  // namespace halvero::test
