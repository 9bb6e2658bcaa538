// Builds a HalveroCore on fakes: a recording agent, recording media adapters, a fixed
// address list and random numbers, and a sleep that only records how long it was asked
// to sleep. Every construction, command and destruction lands in one call log.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/api/halvero_core.h"
#include "support/fake_agent.h"
#include "support/fake_media_adapters.h"
#include "support/recording_event_sink.h"

namespace halvero::test {

// Notes whether the core lock was free when the core deleted its agent: the real
// agent's stack thread needs that lock to finish, so holding it there would deadlock.
class LockCheckingAgent : public FakeAgent {
public:
    LockCheckingAgent(std::shared_ptr<CallLog> log, FakeAgentScript script, std::recursive_mutex& coreLock)
        : FakeAgent(log, std::move(script)), log_(std::move(log)), coreLock_(coreLock) {}
    ~LockCheckingAgent() override {
        bool free = false;
        std::thread([&] {
            if (coreLock_.try_lock()) {
                free = true;
                coreLock_.unlock();
            }
        }).join();
        log_->add(free ? "agent deleted, core lock free" : "agent deleted, core lock held");
    }

private:
    std::shared_ptr<CallLog> log_;
    std::recursive_mutex& coreLock_;
};

struct StartArgs {
    bool useTls = false;
    int maxLines = 5;
    std::string userName = "alice";
    std::string authName = "alice-auth";
    std::string password = "secret";
    std::string userAgent = "Wrenfoil";
    std::string localIP = "127.0.0.1";
    int localSipPort = 5070;
    std::string userDomain;
    std::string sipServer = "sip.example.com";
    int sipServerPort = 5060;
    std::string outboundProxy;
    int outboundProxyPort = 0;
    std::string stunServer;
    int stunPort = 0;
};

class CoreHarness {
public:
    enum class AgentFactory { Works, ReturnsNull, Throws };

    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    RecordingEventSink sink;
    FakeAgentScript script;
    AgentFactory agentFactory = AgentFactory::Works;
    bool withAudio = true;
    bool withVideo = true;
    std::vector<std::string> addresses{"192.0.2.10", "198.51.100.20"};
    std::vector<int> randoms{0, 0};

    // The fakes the core owns now (null before start-up or after it let them go).
    FakeAgent* agent = nullptr;
    FakeAudioBase* audio = nullptr;

    api::CoreServices services() {
        api::CoreServices made;
        made.createAgent = [this](api::Core& core, bool) -> std::unique_ptr<sip::Agent> {
            if (agentFactory == AgentFactory::Throws) throw std::runtime_error("no stack");
            if (agentFactory == AgentFactory::ReturnsNull) return nullptr;
            auto fake = std::make_unique<LockCheckingAgent>(log, script, core.coreLock());
            agent = fake.get();
            return fake;
        };
        made.createAudio = [this]() -> std::unique_ptr<api::AudioBase> {
            if (!withAudio) return nullptr;
            auto fake = std::make_unique<FakeAudioBase>(log);
            log->add("audio created");
            audio = fake.get();
            return fake;
        };
        made.createVideo = [this]() -> std::unique_ptr<api::VideoBase> {
            if (!withVideo) return nullptr;
            log->add("video created");
            return std::make_unique<FakeVideoBase>(log);
        };
        made.localAddresses = [this] { return addresses; };
        made.random = [this] {
            std::lock_guard lock(mutex_);
            const int value = randoms.empty() ? 0 : randoms.front();
            if (!randoms.empty()) randoms.erase(randoms.begin());
            return value;
        };
        made.sleep = [this](std::chrono::milliseconds duration) {
            std::lock_guard lock(mutex_);
            sleeps_.push_back(duration);
        };
        made.stunTiming = {std::chrono::milliseconds(150), std::chrono::milliseconds(50)};
        return made;
    }

    std::unique_ptr<HalveroCore> makeCore() { return std::make_unique<HalveroCore>(services()); }

    bool start(HalveroCore& core, const StartArgs& a = {}) {
        return core.initialize(&sink, a.useTls, a.maxLines, a.userName, a.authName, a.password,
                               a.userAgent, a.localIP, a.localSipPort, a.userDomain, a.sipServer,
                               a.sipServerPort, a.outboundProxy, a.outboundProxyPort, a.stunServer,
                               a.stunPort);
    }

    // The agent reporting a successful registration, as from its processing pass.
    static void registerNow(HalveroCore& core) {
        std::lock_guard lock(core.coreLock());
        core.onRegisterSuccess(core.addressOfRecord(), 200);
    }

    // A started core that maps line ports through the STUN server on stunPort.
    std::unique_ptr<HalveroCore> startWithStun(int stunPort) {
        auto core = makeCore();
        StartArgs args;
        args.stunServer = "127.0.0.1";
        args.stunPort = stunPort;
        if (!start(*core, args)) return nullptr;
        return core;
    }

    std::vector<std::chrono::milliseconds> sleeps() {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

private:
    std::mutex mutex_;
    std::vector<std::chrono::milliseconds> sleeps_;
};

}  // namespace halvero::test
