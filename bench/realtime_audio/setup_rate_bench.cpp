// Call set-up rate knee with zero-hold calls, ours beside baresip in the same run: sipp
// (in a network namespace of its own) places calls at 2, 5, 10, 20 and 50 calls/s for
// 5 s each, and 10 calls/s for 10 s; every call is hung up as soon as it is answered.
// INVITE->200 is taken from sipp's message log (stamped to the microsecond); a call with
// no 200 within 10 s counts as not answered. The knee is the highest rate up to which every
// call was answered with a p99 under 200 ms.
// - ours: a host on the C interface answering every call, the default engine (audio on)
//   on a private PulseAudio daemon's null devices; a fresh host for each step;
// - baresip: auto-answer, its tone file as the source; a fresh process for each step.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "answering_core.h"
#include "figures.h"
#include "support/pulse_test_server.h"
#include "support/temp_dir.h"
#include "tests/core/media/adapters/audio_call_side.h"
#include "tests/core/media/adapters/baresip_peer.h"
#include "tests/core/sip/raw_peer.h"

namespace {

using namespace std::chrono_literals;

constexpr double kGoodP99Ms = 200;

struct Step {
    int callsPerSecond;
    int seconds;
};

struct SetUp {
    bool ok = false;
    std::string error;
    int placed = 0;
    std::vector<double> invite200Ms;  // one per answered call
};

// INVITE->200 of each answered call in ms, from sipp's message log, whose entries are
// stamped to the microsecond: its first INVITE sent to its first 200 to the INVITE.
std::vector<double> inviteTo200Ms(const std::string& log) {
    const std::string mark = "----------------------------------------------- ";
    std::map<std::string, double> invited, answered;
    for (std::size_t at = log.find(mark); at != std::string::npos;) {
        const std::size_t next = log.find(mark, at + mark.size());
        const std::string entry = log.substr(at + mark.size(), (next == std::string::npos ? log.size() : next) - at - mark.size());
        at = next;
        std::tm when{};
        double seconds = 0;
        if (std::sscanf(entry.c_str(), "%d-%d-%d %d:%d:%lf", &when.tm_year, &when.tm_mon, &when.tm_mday, &when.tm_hour,
                        &when.tm_min, &seconds) != 6)
            continue;
        when.tm_year -= 1900;
        when.tm_mon -= 1;
        const double stamp = double(timegm(&when)) + seconds;
        const std::size_t body = entry.find("\n\n");
        if (body == std::string::npos) continue;
        const std::string message = entry.substr(body + 2);
        const std::string callId = halvero::test::headerValue("\r\n" + message, "Call-ID");
        const bool sent = entry.find("message sent") < body, received = entry.find("message received") < body;
        if (sent && message.rfind("INVITE ", 0) == 0) invited.emplace(callId, stamp);
        if (received && message.rfind("SIP/2.0 200", 0) == 0 &&
            halvero::test::headerValue("\r\n" + message, "CSeq").find("INVITE") != std::string::npos)
            answered.emplace(callId, stamp);
    }
    std::vector<double> times;
    for (const auto& [callId, at] : answered)
        if (const auto it = invited.find(callId); it != invited.end()) times.push_back((at - it->second) * 1000);
    return times;
}

SetUp place(const halvero::test::PeerNamespace& ns, const std::string& target, int rtpSinkPort, const Step& step) {
    SetUp result;
    result.placed = step.callsPerSecond * step.seconds;
    auto caller = halvero::bench::startCaller(
        ns, target, rtpSinkPort, 0,
        {"-m", std::to_string(result.placed), "-r", std::to_string(step.callsPerSecond), "-l", "500", "-recv_timeout",
         "10000", "-timeout", std::to_string(step.seconds + 60) + "s"});
    caller->wait(std::chrono::seconds(step.seconds + 90));
    result.invite200Ms = inviteTo200Ms(caller->messages());
    result.ok = true;
    return result;
}

// A socket in the namespace that takes the calls' sound and is never read.
struct Discard {
    int fd = -1;
    int port = 0;
    explicit Discard(const halvero::test::PeerNamespace& ns) { fd = ns.socketIn(SOCK_DGRAM, port); }
    ~Discard() {
        if (fd >= 0) ::close(fd);
    }
};

SetUp ours(const halvero::test::PeerNamespace& ns, const Step& step) {
    Discard sink(ns);
    halvero::bench::AnsweringCore host(ns.localAddress(), 100);
    if (!host.ok()) {
        SetUp failed;
        failed.error = "the core did not start";
        return failed;
    }
    return place(ns, ns.localAddress() + ":" + std::to_string(host.sipPort()), sink.port, step);
}

SetUp baresip(const halvero::test::PeerNamespace& ns, const Step& step) {
    Discard sink(ns);
    halvero::test::TempDir folder;
    halvero::test::BaresipOptions options;
    options.address = ns.localAddress();
    options.sipPort = halvero::test::freeUdpPort();
    options.maxCalls = 100;
    halvero::test::RtpPortClaim ports(2 * options.maxCalls + 100);
    options.rtpFirstPort = ports.first();
    options.codecs = "PCMU";
    halvero::test::BaresipPeer peer(folder.path(), options);
    if (!peer.process().waitForOutput("baresip is ready", 5s)) {
        SetUp failed;
        failed.error = "baresip did not start";
        return failed;
    }
    return place(ns, ns.localAddress() + ":" + std::to_string(options.sipPort), sink.port, step);
}

}  // namespace

int main() {
    halvero::test::PeerNamespace ns("setup");
    halvero::test::PulseTestServer pulse;
    if (!halvero::bench::peersAndDaemonReady(ns, {"sipp", "baresip"}, pulse)) return 1;
    const std::vector<Step> steps = {{2, 5}, {5, 5}, {10, 5}, {20, 5}, {50, 5}, {10, 10}};
    std::printf("%-8s %7s %5s %7s %9s %10s %10s %10s\n", "system", "calls/s", "secs", "placed", "answered", "p50",
                "p99", "max");
    std::map<std::string, int> knee;
    std::map<std::string, bool> held;
    for (const Step& step : steps)
        for (const std::string system : {"ours", "baresip"}) {
            const SetUp s = system == "ours" ? ours(ns, step) : baresip(ns, step);
            if (!s.ok) {
                std::printf("%-8s %7d %5d  failed: %s\n", system.c_str(), step.callsPerSecond, step.seconds,
                            s.error.c_str());
                std::fflush(stdout);
                continue;
            }
            const double p99 = halvero::bench::percentile(s.invite200Ms, 0.99);
            std::printf("%-8s %7d %5d %7d %9zu %8.1fms %8.1fms %8.1fms\n", system.c_str(), step.callsPerSecond,
                        step.seconds, s.placed, s.invite200Ms.size(), halvero::bench::percentile(s.invite200Ms, 0.5),
                        p99, halvero::bench::percentile(s.invite200Ms, 1));
            std::fflush(stdout);
            // The knee walks the 5 s steps upwards and stops at the first that fails.
            if (step.seconds != 5) continue;
            const bool good = int(s.invite200Ms.size()) == s.placed && p99 < kGoodP99Ms;
            if (!held.count(system)) held[system] = true;
            if (held[system] && good) knee[system] = step.callsPerSecond;
            held[system] = held[system] && good;
        }
    std::printf("\nknee (highest rate with every call answered and p99 < %.0f ms): ours %d calls/s, baresip %d calls/s\n",
                kGoodP99Ms, knee["ours"], knee["baresip"]);
    return 0;
}
