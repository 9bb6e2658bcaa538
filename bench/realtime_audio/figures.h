// What the real-time benchmarks share besides the RTP probe: percentiles, and the far-end
// caller (sipp in a network namespace of its own) that points its calls' sound at a
// socket of the benchmark.
#pragma once

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/peer_namespace.h"
#include "support/peer_process.h"
#include "support/pulse_test_server.h"
#include "tests/core/sip/sipp_process.h"

namespace halvero::bench {

// The value below which fraction of the samples lie (nearest rank); 0 when empty.
inline double percentile(std::vector<double> samples, double fraction) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    const auto at = std::min(samples.size() - 1, std::size_t(fraction * double(samples.size())));
    return samples[at];
}

// sipp placing calls from the namespace to target ("address:port"), each call's sound
// sent to rtpPort in the namespace and held holdMs; further: more sipp arguments
// ("-m", "100", "-r", "10", ...).
inline std::unique_ptr<test::SippProcess> startCaller(const test::PeerNamespace& ns, const std::string& target, int rtpPort,
                                                      int holdMs, std::vector<std::string> further = {}) {
    std::vector<std::string> extra = {"-key", "rtp_port", std::to_string(rtpPort), "-d", std::to_string(holdMs),
                                      "-s", "bob"};
    extra.insert(extra.end(), further.begin(), further.end());
    extra.push_back(target);
    test::SippHost host;
    host.netns = ns.name();
    host.address = ns.peerAddress();
    return std::make_unique<test::SippProcess>(std::string(HALVERO_BENCH_SCENARIOS) + "/rt_caller.xml",
                                               test::freeUdpPort(), extra, host);
}

// Whether the namespace is up and the programs are installed; says what is missing.
inline bool peersReady(const test::PeerNamespace& ns, const std::vector<std::string>& programs) {
    if (!ns.available()) {
        std::fprintf(stderr, "%s\n", ns.problem().c_str());
        return false;
    }
    for (const std::string& program : programs) {
        if (!test::programExists(program)) {
            std::fprintf(stderr, "%s is needed\n", program.c_str());
            return false;
        }
    }
    return true;
}

// peersReady, and a private PulseAudio daemon started.
inline bool peersAndDaemonReady(const test::PeerNamespace& ns, const std::vector<std::string>& programs,
                                test::PulseTestServer& pulse) {
    if (!peersReady(ns, programs)) return false;
    if (!pulse.start()) {
        std::fprintf(stderr, "no PulseAudio daemon: %s\n", pulse.error().c_str());
        return false;
    }
    return true;
}

}  // namespace halvero::bench
