// A far end that answers our call: sipp in the peer's network namespace for the SIP side,
// whose answer sends our RTP to an RtpEndpoint the test owns in the same namespace (the
// scenario takes its address and port through -set media_address / media_port). The
// scenario may stream a file from sipp's own media port too; sipp runs in the given
// folder, so a file it streams lies there.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "support/peer_namespace.h"
#include "support/peer_process.h"
#include "support/rtp_endpoint.h"

namespace halvero::test {

class SippMediaCallee {
public:
    // payload and encoding: the codec the answer chooses (its number and rtpmap name).
    SippMediaCallee(const PeerNamespace& ns, const std::string& folder, const std::string& scenario, bool keepSound,
                    int payload = 0, const std::string& encoding = "PCMU") {
        int mediaPort = 0;
        const int fd = ns.socketIn(SOCK_DGRAM, mediaPort);
        if (fd < 0) return;
        media_ = std::make_unique<RtpEndpoint>(fd, keepSound);
        address_ = ns.peerAddress();
        // Returns once sipp holds its ports, so that nothing this test binds next in the
        // namespace takes one first; ports taken meanwhile are replaced.
        for (int tries = 0; tries < 5; ++tries) {
            sipPort_ = freePortIn(ns, {});
            const int sippMedia = freePortIn(ns, {mediaPort, sipPort_}) & ~1;
            const std::vector<std::string> args = {
                "ip", "netns", "exec", ns.name(), "sipp", "-sf", std::string(HALVERO_MEDIA_SCENARIOS) + "/" + scenario,
                "-i", address_, "-p", std::to_string(sipPort_), "-mi", address_, "-mp", std::to_string(sippMedia),
                "-m", "1", "-timeout", "60s", "-nostdin", "-set", "media_address", address_, "-set", "media_port",
                std::to_string(mediaPort), "-set", "payload", std::to_string(payload), "-set", "encoding", encoding};
            sipp_.reset();  // the one before, which could not bind its ports
            sipp_ = std::make_unique<PeerProcess>(args, folder);
            if (sipp_->waitUntilHoldsUdpPort(sipPort_) && sipp_->waitUntilHoldsUdpPort(sippMedia)) return;
        }
    }

    bool ok() const { return media_ && sipp_ && sipPort_ > 0; }
    std::string uri() const { return "sip:peer@" + address_ + ":" + std::to_string(sipPort_); }
    RtpEndpoint& media() { return *media_; }
    PeerProcess& sipp() { return *sipp_; }
    // sipp writes its screen only as it ends: stops it and returns what it wrote, for a
    // failure's message.
    std::string stoppedOutput() {
        sipp_->stop();
        return sipp_->output();
    }

private:
    // A UDP port in the namespace that was free a moment ago, with the three after it
    // clear of the ports named (sipp takes a run of media ports).
    static int freePortIn(const PeerNamespace& ns, const std::vector<int>& taken) {
        for (int tries = 0; tries < 20; ++tries) {
            int port = 0;
            const int fd = ns.socketIn(SOCK_DGRAM, port);
            if (fd >= 0) ::close(fd);
            bool clear = port > 0;
            for (const int other : taken) clear = clear && (other < (port & ~1) || other > (port & ~1) + 3);
            if (clear) return port;
        }
        return 0;
    }

    std::unique_ptr<RtpEndpoint> media_;
    std::unique_ptr<PeerProcess> sipp_;
    std::string address_;
    int sipPort_ = 0;
};

}  // namespace halvero::test
