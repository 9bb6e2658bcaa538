// Receive path delay, ours beside baresip in the same run: RTP in to RTP out through
// jitter buffer, mixing and encoding, measured on tone bursts (one a second, 100 ms,
// tones cycling 500/1000/1500/2000 Hz so each is matched to its own), with 0 and 40 ms of
// send jitter on the way in.
// - ours: a host on the C interface answers two calls from sipp (in a network namespace
//   of its own, sound to this program's sockets there) and joins them in a conference
//   (Halvero_startConference); the bursts go in on call A, and are timed where they come
//   out on call B. The engine's devices are a private PulseAudio daemon's null sink and
//   source.
// - baresip: the closest path it has, since it mixes no conference: it answers one call
//   with its audio bridge (aubridge) as both player and source, so what it receives goes
//   through its jitter buffer, decoder, bridge and encoder back out on the same call.
// Both are measured from the moment the burst's sound began at the far end (jitter
// included) to the first loud sample's place in the packet that brings it back; and,
// beside it, from the moment the packet carrying that sound left the far end (its
// jitter left out, as a probe that stamps what it sends sees the path).
// With the jitter counted, no path that keeps every packet can come in under a floor:
// the largest lateness sent, plus the phase of its packets out against the sender's
// (0-20 ms, set by the call's clocks; rtp_probe.h). The floor is printed beside each run,
// with what each path holds above it.
// Each (system, jitter) pair is run five times (argument 1 changes that); per run: the
// median delay, its lowest and highest within the call, the longest gap between packets
// out (either call, from each call's first packet), packets per second out, and how much
// of a burst's energy came out (median; a path that drops late packets loses some).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <halvero/halvero.h>

#include "answering_core.h"
#include "figures.h"
#include "rtp_probe.h"
#include "support/pulse_test_server.h"
#include "support/temp_dir.h"
#include "tests/core/media/adapters/audio_call_side.h"
#include "tests/core/media/adapters/baresip_peer.h"

namespace {

using namespace std::chrono_literals;
using halvero::bench::RtpProbe;

constexpr int kHoldMs = 13000;
constexpr auto kMeasured = 10s;  // from the moment the bursts start going in

struct CallFigures {
    bool ok = false;
    std::string error;
    std::vector<halvero::bench::BurstDelay> bursts;
    double longestGapMs = 0;  // between two packets out on either call, over the whole call
    double packetsPerSecond = 0;
};

// Over the whole call, from its first packet: a stall at the start counts.
double longestGapMs(const std::vector<halvero::bench::ReceivedRtp>& stream) {
    double longest = 0;
    for (std::size_t i = 1; i < stream.size(); ++i)
        longest = std::max(longest, double(stream[i].arrivalNs - stream[i - 1].arrivalNs) / 1e6);
    return longest;
}

double rate(const std::vector<halvero::bench::ReceivedRtp>& stream, std::int64_t fromNs, std::int64_t toNs) {
    int n = 0;
    for (const auto& p : stream) n += p.arrivalNs >= fromNs && p.arrivalNs < toNs;
    return double(n) / (double(toNs - fromNs) / 1e9);
}

// The probe for a call placed from the namespace.
std::unique_ptr<RtpProbe> probeIn(const halvero::test::PeerNamespace& ns) {
    int port = 0;
    const int fd = ns.socketIn(SOCK_DGRAM, port);
    return fd < 0 ? nullptr : std::make_unique<RtpProbe>(fd, true);
}

bool waitHeard(const RtpProbe& probe, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (probe.received().empty()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

CallFigures measureOurs(const halvero::test::PeerNamespace& ns, int jitterMs) {
    CallFigures figures;
    halvero::bench::AnsweringCore host(ns.localAddress(), 5);
    auto a = probeIn(ns), b = probeIn(ns);
    if (!host.ok() || !a || !b) {
        figures.error = "the core or the probes did not start";
        return figures;
    }
    const std::string target = ns.localAddress() + ":" + std::to_string(host.sipPort());
    auto callA = halvero::bench::startCaller(ns, target, a->port(), kHoldMs, {"-timeout", "60s"});
    if (!host.waitForAnswered(1, 10s)) {
        figures.error = "call A was not answered";
        return figures;
    }
    auto callB = halvero::bench::startCaller(ns, target, b->port(), kHoldMs, {"-timeout", "60s"});
    if (!host.waitForAnswered(2, 10s)) {
        figures.error = "call B was not answered";
        return figures;
    }
    const auto sessions = host.answered();
    if (!Halvero_startConference(host.core(), sessions[0], sessions[1], 0, 0, 0, 0, 0, 0)) {
        figures.error = "the conference did not start";
        return figures;
    }
    if (!waitHeard(*a, 5s) || !waitHeard(*b, 5s)) {
        figures.error = "no RTP from the core";
        return figures;
    }
    const std::int64_t from = halvero::bench::realtimeNs();
    a->startSending(jitterMs);
    b->startSending(0);
    std::this_thread::sleep_for(kMeasured);
    const std::int64_t to = halvero::bench::realtimeNs();
    a->stop();
    b->stop();
    const auto out = b->received();  // only the core sends there
    figures.bursts = halvero::bench::burstDelays(a->bursts(), halvero::bench::heardBursts(out), a->largestLateNs());
    figures.longestGapMs = std::max(longestGapMs(a->received()), longestGapMs(out));
    figures.packetsPerSecond = rate(out, from, to);
    figures.ok = !figures.bursts.empty();
    if (!figures.ok) figures.error = "no burst came out on call B";
    callA->wait(20s);
    callB->wait(20s);
    return figures;
}

CallFigures measureBaresip(const halvero::test::PeerNamespace& ns, int jitterMs) {
    CallFigures figures;
    halvero::test::TempDir folder;
    halvero::test::RtpPortClaim ports(300);
    halvero::test::BaresipOptions options;
    options.address = ns.localAddress();
    options.sipPort = halvero::test::freeUdpPort();
    options.rtpFirstPort = ports.first();
    options.codecs = "PCMU";
    options.player = "aubridge,loop";
    options.source = "aubridge,loop";
    halvero::test::BaresipPeer baresip(folder.path(), options);
    auto probe = probeIn(ns);
    if (!probe || !baresip.process().waitForOutput("baresip is ready", 5s)) {
        figures.error = "baresip did not start";
        return figures;
    }
    const std::string target = ns.localAddress() + ":" + std::to_string(options.sipPort);
    auto call = halvero::bench::startCaller(ns, target, probe->port(), kHoldMs, {"-timeout", "60s"});
    if (!waitHeard(*probe, 10s)) {
        figures.error = "no RTP from baresip";
        return figures;
    }
    const std::int64_t from = halvero::bench::realtimeNs();
    probe->startSending(jitterMs);
    std::this_thread::sleep_for(kMeasured);
    const std::int64_t to = halvero::bench::realtimeNs();
    probe->stop();
    const auto out = probe->received();  // only baresip sends there
    figures.bursts = halvero::bench::burstDelays(probe->bursts(), halvero::bench::heardBursts(out), probe->largestLateNs());
    figures.longestGapMs = longestGapMs(out);
    figures.packetsPerSecond = rate(out, from, to);
    figures.ok = !figures.bursts.empty();
    if (!figures.ok) figures.error = "no burst came back from baresip";
    call->wait(20s);
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    halvero::test::PeerNamespace ns("rxdel");
    halvero::test::PulseTestServer pulse;
    if (!halvero::bench::peersAndDaemonReady(ns, {"sipp", "baresip"}, pulse)) return 1;
    struct Row {
        std::string system;
        int jitterMs;
        std::vector<double> runMedians;
        std::vector<double> runMediansFromDeparture;
        std::vector<double> runMediansFloor;
        std::vector<double> runMediansAboveFloor;
        Row(std::string name, int jitter) : system(std::move(name)), jitterMs(jitter) {}
    };
    std::vector<Row> rows = {{"ours", 0}, {"baresip", 0}, {"ours", 40}, {"baresip", 40}};
    std::printf("%-8s %6s %4s %7s %8s %8s %8s %10s %8s %8s %6s %9s %7s\n", "system", "jitter", "run", "bursts", "median",
                "min", "max", "from_sent", "floor", "above", "kept", "max_gap", "pkt/s");
    for (int run = 1; run <= runs; ++run)
        for (Row& row : rows) {
            const CallFigures f = row.system == "ours" ? measureOurs(ns, row.jitterMs) : measureBaresip(ns, row.jitterMs);
            if (!f.ok) {
                std::printf("%-8s %4dms %4d  failed: %s\n", row.system.c_str(), row.jitterMs, run, f.error.c_str());
                std::fflush(stdout);
                continue;
            }
            std::vector<double> delays, fromDeparture, floors, aboveFloor, kept;
            for (const auto& b : f.bursts) {
                delays.push_back(b.delayMs);
                fromDeparture.push_back(b.fromDepartureMs);
                floors.push_back(b.floorMs);
                aboveFloor.push_back(b.delayMs - b.floorMs);
                kept.push_back(b.keptFraction);
            }
            using halvero::bench::percentile;
            row.runMedians.push_back(percentile(delays, 0.5));
            row.runMediansFromDeparture.push_back(percentile(fromDeparture, 0.5));
            row.runMediansFloor.push_back(percentile(floors, 0.5));
            row.runMediansAboveFloor.push_back(percentile(aboveFloor, 0.5));
            std::printf("%-8s %4dms %4d %7zu %6.1fms %6.1fms %6.1fms %8.1fms %6.1fms %6.1fms %5.0f%% %7.1fms %7.1f\n",
                        row.system.c_str(), row.jitterMs, run, delays.size(), row.runMedians.back(),
                        percentile(delays, 0), percentile(delays, 1), row.runMediansFromDeparture.back(),
                        row.runMediansFloor.back(), row.runMediansAboveFloor.back(), 100 * percentile(kept, 0.5),
                        f.longestGapMs, f.packetsPerSecond);
            std::fflush(stdout);
        }
    // Per measure: the median of the run medians, their range, and the ratio at each jitter.
    const auto summarise = [&](const char* title, std::vector<double> Row::*medians, bool ratio) {
        std::printf("\n%s: median of the run medians, and their range\n", title);
        std::printf("%-8s %6s %5s %9s %9s %9s\n", "system", "jitter", "runs", "median", "lowest", "highest");
        for (const Row& row : rows)
            std::printf("%-8s %4dms %5zu %7.1fms %7.1fms %7.1fms\n", row.system.c_str(), row.jitterMs,
                        (row.*medians).size(), halvero::bench::percentile(row.*medians, 0.5),
                        halvero::bench::percentile(row.*medians, 0), halvero::bench::percentile(row.*medians, 1));
        for (int jitter : {0, 40}) {
            double ours = 0, theirs = 0;
            for (const Row& row : rows)
                if (row.jitterMs == jitter && !(row.*medians).empty())
                    (row.system == "ours" ? ours : theirs) = halvero::bench::percentile(row.*medians, 0.5);
            if (ratio && ours > 0 && theirs > 0)
                std::printf("ratio ours/baresip at %d ms jitter: %.2f\n", jitter, ours / theirs);
        }
    };
    summarise("from the burst's sound (jitter counted)", &Row::runMedians, true);
    summarise("from its packet's departure (jitter left out)", &Row::runMediansFromDeparture, true);
    summarise("the floor of a path that keeps every packet (jitter counted)", &Row::runMediansFloor, false);
    summarise("held above that floor", &Row::runMediansAboveFloor, true);
    return 0;
}
