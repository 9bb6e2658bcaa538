// A whole core on the real user agent, with recording media adapters in place of the
// media engine, listening on a free port of 127.0.0.1 without a SIP server: what a
// host sees of calls, checked against sipp peers or against another such core.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/api/halvero_core.h"
#include "support/fake_media_adapters.h"
#include "support/recording_event_sink.h"
#include "tests/core/sip/sipp_process.h"

namespace halvero::test {

class CallPeer {
public:
    using MakeCore = std::function<std::unique_ptr<HalveroCore>(const api::CoreServices&)>;
    // adjust may change the services before the core is built; stunPort > 0 maps the
    // lines through a STUN server on 127.0.0.1; address: the one address it listens on;
    // makeCore builds a core of a derived class instead; useTls: its one transport is TLS.
    explicit CallPeer(const std::string& user = "alice", int maxLines = 5,
                      const std::function<void(api::CoreServices&)>& adjust = {}, int stunPort = 0,
                      const std::string& address = "127.0.0.1", const MakeCore& makeCore = {},
                      bool useTls = false)
        : address(address) {
        api::CoreServices services = api::defaultCoreServices();
        services.createAudio = [log = log] { return std::make_unique<FakeAudioBase>(log); };
        services.createVideo = nullptr;
        if (adjust) adjust(services);
        core = makeCore ? makeCore(services) : std::make_unique<HalveroCore>(services);
        for (int attempt = 0; attempt < 5 && !started; ++attempt) {
            port = freeUdpPort();
            started = core->initialize(&sink, useTls, maxLines, user, user, "secret", "Wrenfoil",
                                       address, port, "", "", 0, "", 0,
                                       stunPort > 0 ? "127.0.0.1" : "", stunPort);
        }
        core->addAudioCodec(0);
        core->addAudioCodec(8);
    }
    ~CallPeer() { core->unInitialize(); }

    std::string uri(const std::string& user) const {
        return "sip:" + user + "@" + address + ":" + std::to_string(port);
    }

    // Call events in arrival order, without the message traces.
    std::vector<int> events() const {
        std::vector<int> calls;
        for (int type : sink.eventTypes())
            if (type != SIP_EVENT_SIP_MESSAGE_RECEIVED) calls.push_back(type);
        return calls;
    }
    // Waits, bounded, until the call events reach count; the events then.
    std::vector<int> waitForEvents(std::size_t count,
                                   std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (events().size() < count && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return events();
    }
    // The newest record of an event type; false when none arrived.
    bool last(int type, SIPCallbackCommand& into) const {
        bool found = false;
        for (std::size_t i = 0; i < sink.count(); ++i) {
            sink.inspect(i, [&](const SIPCallbackCommand& r) {
                if (r.eventType != type) return;
                found = true;
                into.sessionId = r.sessionId;
                into.statusCode = r.statusCode;
                into.hasEarlyMedia = r.hasEarlyMedia;
                into.setStatusText(r.statusText);
                into.setRemoteParty(r.remoteParty);
                into.setLocalParty(r.localParty);
                into.setAudioCodecName(r.audioCodecName);
                into.setForwardTarget(r.forwardTarget);
            });
        }
        return found;
    }
    int linesInUse() {
        int used = 0;
        for (int i = 0; i < core->lineCount(); ++i) used += core->line(i).isInUse() ? 1 : 0;
        return used;
    }

    std::string address;
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    RecordingEventSink sink;
    std::unique_ptr<HalveroCore> core;
    int port = 0;
    bool started = false;
};

// A core on 127.0.0.1 whose account registers with the server on 127.0.0.1 at
// serverPort (through the STUN server on 127.0.0.1 at stunPort when it is > 0),
// with media adapters that only record; null when no local port could be had.
inline std::unique_ptr<HalveroCore> startAccountCore(RecordingEventSink& sink, int serverPort,
                                                     int stunPort = 0) {
    api::CoreServices services = api::defaultCoreServices();
    services.createAudio = [] { return std::make_unique<FakeAudioBase>(std::make_shared<CallLog>()); };
    services.createVideo = nullptr;
    auto core = std::make_unique<HalveroCore>(services);
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (core->initialize(&sink, false, 2, "alice", "alice", "secret", "Wrenfoil", "127.0.0.1",
                             freeUdpPort(), "", "127.0.0.1", serverPort, "", 0,
                             stunPort > 0 ? "127.0.0.1" : "", stunPort))
            return core;
    }
    return nullptr;
}

}  // namespace halvero::test
