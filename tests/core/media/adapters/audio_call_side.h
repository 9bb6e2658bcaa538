// One core of a test call on the real audio adapter: its engine runs on paced devices
// that play a tone file as the microphone and keep what the speaker played; its RTP
// ports lie in a range of its own so the test can tell its packets apart.
#pragma once

#include <unistd.h>

#include <chrono>
#include <deque>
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
    // Cores made from now on get the real adapter on the engine pushed for them.
    static void install(std::chrono::milliseconds keepAliveInterval, std::string recordFolder) {
        api::setServicesForNewCores([keepAliveInterval, recordFolder] {
            auto services = api::defaultCoreServices();
            services.createAudio = [keepAliveInterval, recordFolder]() -> std::unique_ptr<api::AudioBase> {
                media::AudioBase::Options options;
                options.createEngine = [] { return PendingEngines::instance().next(); };
                options.keepAliveInterval = keepAliveInterval;
                options.recordFolder = recordFolder;
                return media::AudioBase::create(std::move(options));
            };
            services.createVideo = nullptr;
            return services;
        });
    }

private:
    std::mutex mutex_;
    std::deque<std::function<OrvaLib::IAudioManager*()>> queue_;
};

struct AudioCallSide {
    RecordingEventSink sink;
    PlayedAudio played;
    HalveroCore* core = nullptr;
    int sipPort = 0;
    int audioFirstPort = 0;
    int audioLastPort = 0;
    double toneHz;
    std::string address;

    // index: which of the test's sides (0, 1, 2) it is, for its port range.
    AudioCallSide(const char* user, int index, double toneHz, const TempDir& folder, std::vector<int> codecs,
                  std::string localAddress = "127.0.0.1", int lines = 5)
        : toneHz(toneHz), address(std::move(localAddress)) {
        const std::string wav = folder / (std::string(user) + ".wav");
        writeToneWav(wav, toneHz, 2.0);
        const int base = 20000 + static_cast<int>(::getpid() % 300) * 100;
        for (int attempt = 0; attempt < 5 && !core; ++attempt) {
            PendingEngines::instance().push([wav, this] { return makePacedFileEngine(wav, &played); });
            sipPort = freeUdpPort();
            core = Halvero_initialize(&sink, false, lines, user, user, "secret", "Wrenfoil", address.c_str(),
                                      sipPort, "", "", 0, "", 0, "", 0);
        }
        PendingEngines::instance().clear();
        if (!core) return;
        audioFirstPort = base + 2000 * index;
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
inline std::pair<int, int> connect(AudioCallSide& caller, AudioCallSide& callee, const char* calleeUser) {
    const int callerSession = Halvero_call(caller.core, callee.uri(calleeUser).c_str(), true);
    if (callerSession <= 0) return {0, 0};
    const int before = callee.countOf(SIP_EVENT_INVITE_INCOMING);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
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

}  // namespace halvero::test
