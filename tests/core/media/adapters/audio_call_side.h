// One core of a test call on the real audio adapter: its engine runs on paced devices
// that play a tone file as the microphone and keep what the speaker played; its RTP
// ports lie in a range of its own so the test can tell its packets apart.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/api/halvero_core.h"
#include "core/media/adapters/audio_base.h"
#include "support/audio_call_rig.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"
#include "tests/core/sip/sipp_process.h"

namespace halvero::test {

// The engines of the cores about to start, taken in start-up order.
class PendingEngines {
public:
    static PendingEngines& instance() {
        static PendingEngines engines;
        return engines;
    }
    void push(std::function<OrvaLib::IAudioManager*()> make) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(make));
    }
    // Engines pushed and never taken (a core that failed to start, or one that took an
    // engine pushed earlier) must not outlive what they point at.
    void clear() {
        std::lock_guard lock(mutex_);
        queue_.clear();
    }
    OrvaLib::IAudioManager* next() {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return nullptr;
        auto make = std::move(queue_.front());
        queue_.pop_front();
        return make();
    }
    // Cores made from now on get the real adapter on the engine pushed for them, and the
    // video adapter that createVideo makes (none when empty).
    static void install(std::chrono::milliseconds keepAliveInterval, std::string recordFolder,
                        std::function<std::unique_ptr<api::VideoBase>()> createVideo = nullptr) {
        api::setServicesForNewCores([keepAliveInterval, recordFolder, createVideo] {
            auto services = api::defaultCoreServices();
            services.createAudio = [keepAliveInterval, recordFolder]() -> std::unique_ptr<api::AudioBase> {
                media::AudioBase::Options options;
                options.createEngine = [] { return PendingEngines::instance().next(); };
                options.keepAliveInterval = keepAliveInterval;
                options.recordFolder = recordFolder;
                return media::AudioBase::create(std::move(options));
            };
            services.createVideo = createVideo;
            return services;
        });
    }

private:
    std::mutex mutex_;
    std::deque<std::function<OrvaLib::IAudioManager*()>> queue_;
};

// RTP port ranges for the sides of test calls. The core binds a line's ports only when
// its call starts, so the range must stay free until then: ports the system hands out by
// itself (every other test's SIP socket, peers' media) come from the ephemeral range, so
// ranges lie below it; and each range is checked free and claimed by a socket on a port
// just past it, which keeps this rig in other processes (which check that port too) and
// the other sides of this one off it.
class RtpPortClaim {
public:
    // span: ports the range needs, from its first.
    explicit RtpPortClaim(int span) {
        int below = 32768;
        std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> below;
        const int width = (span + 1 + 99) / 100 * 100;
        const int floor = 20000;  // where the tests' sniffers start
        const int slots = (below - floor) / width;
        if (slots <= 0) return;
        const int start = static_cast<int>(::getpid() % slots);
        for (int i = 0; i < slots && claim_ < 0; ++i) {
            const int first = floor + (start + i) % slots * width;
            if (!allFree(first, span + 1)) continue;
            claim_ = bound(first + span);
            if (claim_ >= 0) first_ = first;
        }
    }
    ~RtpPortClaim() {
        if (claim_ >= 0) ::close(claim_);
    }
    RtpPortClaim(const RtpPortClaim&) = delete;
    RtpPortClaim& operator=(const RtpPortClaim&) = delete;
    // First port of the range, 0 when no range was free.
    int first() const { return first_; }

private:
    // A socket bound to port on every address (so it clashes with any binding of it),
    // -1 when the port is taken.
    static int bound(int port) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
        ::close(fd);
        return -1;
    }
    static bool allFree(int first, int count) {
        for (int port = first; port < first + count; ++port) {
            const int fd = bound(port);
            if (fd < 0) return false;
            ::close(fd);
        }
        return true;
    }

    int claim_ = -1;
    int first_ = 0;
};

// A server a side registers with and sends every request through (its outbound proxy),
// over TLS.
struct TlsServer {
    std::string host;
    int port = 0;
};

struct AudioCallSide {
    RecordingEventSink sink;
    PlayedAudio played;
    // Held while the core lives (the destructor ends the core before its members go).
    std::unique_ptr<RtpPortClaim> ports;
    HalveroCore* core = nullptr;
    int sipPort = 0;
    int audioFirstPort = 0;
    int audioLastPort = 0;
    double toneHz;
    std::string address;

    // server: the side speaks TLS to it alone (and registers once asked); null: UDP to
    // anyone, no server.
    AudioCallSide(const char* user, double toneHz, const TempDir& folder, std::vector<int> codecs,
                  std::string localAddress = "127.0.0.1", int lines = 5, const TlsServer* server = nullptr)
        : toneHz(toneHz), address(std::move(localAddress)) {
        const std::string wav = folder / (std::string(user) + ".wav");
        writeToneWav(wav, toneHz, 2.0);
        for (int attempt = 0; attempt < 5 && !core; ++attempt) {
            PendingEngines::instance().push([wav, this] { return makePacedFileEngine(wav, &played); });
            sipPort = freeUdpPort();
            const char* serverHost = server ? server->host.c_str() : "";
            const int serverPort = server ? server->port : 0;
            core = Halvero_initialize(&sink, server != nullptr, lines, user, user, "secret", "Wrenfoil",
                                      address.c_str(), sipPort, "", serverHost, serverPort, serverHost,
                                      serverPort, "", 0);
        }
        PendingEngines::instance().clear();
        if (!core) return;
        // Audio pairs, then as many video pairs after them.
        ports = std::make_unique<RtpPortClaim>(20 * lines);
        if (ports->first() == 0) {
            Halvero_unInitialize(core);
            core = nullptr;
            return;
        }
        audioFirstPort = ports->first();
        audioLastPort = audioFirstPort + 10 * lines - 2;
        Halvero_setRtpPortRange(core, audioFirstPort, audioLastPort, audioLastPort + 2, audioLastPort + 10 * lines);
        for (int codec : codecs) Halvero_addAudioCodec(core, codec);
        Halvero_addAudioCodec(core, 101);
    }
    ~AudioCallSide() { Halvero_unInitialize(core); }

    std::string uri(const char* user) const { return std::string("sip:") + user + "@" + address + ":" + std::to_string(sipPort); }

    bool waitForEvent(int type, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (sessionOf(type) != 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    int countOf(int type) const {
        int seen = 0;
        for (int t : sink.eventTypes()) seen += t == type;
        return seen;
    }
    // Session id of the newest record of a type, 0 when none.
    int sessionOf(int type, int* dtmf = nullptr) const {
        int sessionId = 0;
        for (std::size_t i = 0; i < sink.count(); ++i)
            sink.inspect(i, [&](const SIPCallbackCommand& r) {
                if (r.eventType != type) return;
                sessionId = r.sessionId;
                if (dtmf) *dtmf = r.dtmfTone;
            });
        return sessionId;
    }
    bool hears(double frequencyHz, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
        return played.waitForTone(frequencyHz, 1500.0, timeout);
    }
};

// caller calls callee and callee answers; the two session ids (0 when it failed).
inline std::pair<int, int> connect(AudioCallSide& caller, AudioCallSide& callee, const char* calleeUser,
                                   std::chrono::seconds limit = std::chrono::seconds(10)) {
    // Counted before the call: on a busy machine the callee can see the INVITE before
    // Halvero_call returns to this thread.
    const int before = callee.countOf(SIP_EVENT_INVITE_INCOMING);
    const int callerSession = Halvero_call(caller.core, callee.uri(calleeUser).c_str(), true);
    if (callerSession <= 0) return {0, 0};
    const auto end = std::chrono::steady_clock::now() + limit;
    while (callee.countOf(SIP_EVENT_INVITE_INCOMING) == before && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int calleeSession = callee.sessionOf(SIP_EVENT_INVITE_INCOMING);
    const int answered = caller.countOf(SIP_EVENT_INVITE_ANSWERED);
    if (calleeSession == 0 || !Halvero_answerCall(callee.core, calleeSession)) return {callerSession, 0};
    while (caller.countOf(SIP_EVENT_INVITE_ANSWERED) == answered && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (caller.countOf(SIP_EVENT_INVITE_ANSWERED) == answered) return {callerSession, 0};
    return {callerSession, calleeSession};
}

// Resumes a held call; the hold's 200 must be back before the resume can go out, so it
// is tried again for up to 5 s.
inline bool resume(AudioCallSide& side, int sessionId) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
        if (Halvero_unHold(side.core, sessionId)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace halvero::test
