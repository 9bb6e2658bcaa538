// Send pacing at 100 calls, ours beside baresip in the same run: sipp (in a network
// namespace of its own) places 100 calls whose sound all goes to one socket of this
// program there; each call's packets are told apart by source port and SSRC and stamped
// by the kernel on arrival. Once every call sends, an 8 s window is judged: the gap
// between consecutive packets of a call, its deviation from 20 ms (p50, p99, max over
// every call), and packets per second per call (50 expected).
// - ours: a host on the C interface answering every call, the default engine on a
//   private PulseAudio daemon's null devices;
// - baresip: auto-answer, its tone file (aufile) as the source, the bridge as the player.
// Rounds alternate between the two (argument 1: rounds, default 2; argument 2: calls).
// A stall of the thread that sends for every call moves a gap of each call at once, so a
// round's p99 comes and goes with two or three of the machine's pauses in its window;
// beside the median of the rounds' p99s, the p99 of every round's gaps pooled.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "answering_core.h"
#include "figures.h"
#include "rtp_probe.h"
#include "support/pulse_test_server.h"
#include "support/temp_dir.h"
#include "tests/core/media/adapters/audio_call_side.h"
#include "tests/core/media/adapters/baresip_peer.h"

namespace {

using namespace std::chrono_literals;
using halvero::bench::ReceivedRtp;

constexpr auto kSettle = 2s;   // after the last call's first packet
constexpr auto kWindow = 8s;

struct Pacing {
    bool ok = false;
    std::string error;
    int calls = 0;
    std::vector<double> deviationsMs;
    double packetsPerCallSecond = 0;
};

// Calls the sink has heard from, and the packets of each in the window.
std::map<std::pair<std::uint16_t, std::uint32_t>, std::vector<std::int64_t>> byCall(
    const std::vector<ReceivedRtp>& packets, std::int64_t fromNs, std::int64_t toNs) {
    std::map<std::pair<std::uint16_t, std::uint32_t>, std::vector<std::int64_t>> calls;
    for (const ReceivedRtp& p : packets)
        if (p.arrivalNs >= fromNs && p.arrivalNs < toNs) calls[{p.sourcePort, p.ssrc}].push_back(p.arrivalNs);
    return calls;
}

std::size_t callsHeard(const halvero::bench::RtpProbe& sink) {
    std::set<std::pair<std::uint16_t, std::uint32_t>> seen;
    for (const ReceivedRtp& p : sink.received()) seen.insert({p.sourcePort, p.ssrc});
    return seen.size();
}

// Places the calls towards target, waits for all of them to send, and judges the window.
Pacing judge(const halvero::test::PeerNamespace& ns, const std::string& target, int calls) {
    Pacing pacing;
    int port = 0;
    const int fd = ns.socketIn(SOCK_DGRAM, port);
    if (fd < 0) {
        pacing.error = "no socket in the namespace";
        return pacing;
    }
    halvero::bench::RtpProbe sink(fd, false);
    const auto holdMs = int(std::chrono::milliseconds(kSettle + kWindow).count()) + calls * 40 + 8000;
    auto caller = halvero::bench::startCaller(ns, target, sink.port(), holdMs,
                                              {"-m", std::to_string(calls), "-r", "25", "-l", std::to_string(calls),
                                               "-timeout", "120s"});
    const auto end = std::chrono::steady_clock::now() + 40s;
    while (callsHeard(sink) < std::size_t(calls) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    pacing.calls = int(callsHeard(sink));
    if (pacing.calls < calls) {
        pacing.error = "only " + std::to_string(pacing.calls) + " calls sent sound";
        caller->wait(1ms);
        return pacing;
    }
    std::this_thread::sleep_for(kSettle);
    const std::int64_t from = halvero::bench::realtimeNs();
    std::this_thread::sleep_for(kWindow);
    const std::int64_t to = halvero::bench::realtimeNs();
    std::size_t packets = 0;
    for (const auto& [call, arrivals] : byCall(sink.received(), from, to)) {
        packets += arrivals.size();
        for (std::size_t i = 1; i < arrivals.size(); ++i)
            pacing.deviationsMs.push_back(std::abs(double(arrivals[i] - arrivals[i - 1]) / 1e6 - 20.0));
    }
    pacing.packetsPerCallSecond = double(packets) / calls / (double(to - from) / 1e9);
    pacing.ok = !pacing.deviationsMs.empty();
    caller->wait(std::chrono::milliseconds(holdMs + 20000));
    return pacing;
}

Pacing ours(const halvero::test::PeerNamespace& ns, int calls) {
    halvero::bench::AnsweringCore host(ns.localAddress(), calls + 5);
    if (!host.ok()) {
        Pacing failed;
        failed.error = "the core did not start";
        return failed;
    }
    return judge(ns, ns.localAddress() + ":" + std::to_string(host.sipPort()), calls);
}

Pacing baresip(const halvero::test::PeerNamespace& ns, int calls) {
    halvero::test::TempDir folder;
    halvero::test::BaresipOptions options;
    options.address = ns.localAddress();
    options.sipPort = halvero::test::freeUdpPort();
    options.maxCalls = calls + 5;
    halvero::test::RtpPortClaim ports(2 * options.maxCalls + 100);
    options.rtpFirstPort = ports.first();
    options.codecs = "PCMU";
    options.toneSeconds = 60;  // it hangs up when its file ends
    halvero::test::BaresipPeer peer(folder.path(), options);
    if (!peer.process().waitForOutput("baresip is ready", 5s)) {
        Pacing failed;
        failed.error = "baresip did not start";
        return failed;
    }
    return judge(ns, ns.localAddress() + ":" + std::to_string(options.sipPort), calls);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
    const int calls = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
    halvero::test::PeerNamespace ns("txpace");
    halvero::test::PulseTestServer pulse;
    if (!halvero::bench::peersAndDaemonReady(ns, {"sipp", "baresip"}, pulse)) return 1;
    std::printf("%-8s %5s %5s %9s %9s %9s %9s %12s\n", "system", "round", "calls", "gaps", "p50_dev", "p99_dev",
                "max_dev", "pkt/s/call");
    std::map<std::string, std::vector<double>> p99s;
    std::map<std::string, std::vector<double>> pooled;
    for (int round = 1; round <= rounds; ++round)
        for (const std::string system : {"ours", "baresip"}) {
            const Pacing p = system == "ours" ? ours(ns, calls) : baresip(ns, calls);
            if (!p.ok) {
                std::printf("%-8s %5d  failed: %s\n", system.c_str(), round, p.error.c_str());
                std::fflush(stdout);
                continue;
            }
            const double p99 = halvero::bench::percentile(p.deviationsMs, 0.99);
            p99s[system].push_back(p99);
            pooled[system].insert(pooled[system].end(), p.deviationsMs.begin(), p.deviationsMs.end());
            std::printf("%-8s %5d %5d %9zu %7.2fms %7.2fms %7.2fms %12.1f\n", system.c_str(), round, p.calls,
                        p.deviationsMs.size(), halvero::bench::percentile(p.deviationsMs, 0.5), p99,
                        halvero::bench::percentile(p.deviationsMs, 1), p.packetsPerCallSecond);
            std::fflush(stdout);
        }
    if (!p99s["ours"].empty() && !p99s["baresip"].empty()) {
        std::printf("\nratio of the median p99 deviation, ours/baresip: %.2f\n",
                    halvero::bench::percentile(p99s["ours"], 0.5) / halvero::bench::percentile(p99s["baresip"], 0.5));
        const double ours = halvero::bench::percentile(pooled["ours"], 0.99);
        const double theirs = halvero::bench::percentile(pooled["baresip"], 0.99);
        std::printf("p99 of every round's gaps: ours %.2f ms, baresip %.2f ms, ratio %.2f\n", ours, theirs, ours / theirs);
    }
    return 0;
}
