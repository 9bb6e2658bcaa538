// What the message and presence tests read of the event records a core raised.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/recording_event_sink.h"

namespace halvero::test {

struct SeenEvent {
    int type = 0;
    int statusCode = 0;
    int sessionId = 0;
    int subscriptionId = 0;
    int tone = -1;
    std::string remote;
    std::string local;
    std::string status;
    std::string body;
    std::string subject;
};

// The records of one event type, in arrival order.
inline std::vector<SeenEvent> seen(const RecordingEventSink& sink, int type) {
    std::vector<SeenEvent> found;
    for (std::size_t i = 0; i < sink.count(); ++i) {
        sink.inspect(i, [&](const SIPCallbackCommand& r) {
            if (r.eventType != type) return;
            found.push_back({r.eventType, r.statusCode, r.sessionId, r.subscriptionId, r.dtmfTone,
                             r.remoteParty, r.localParty, r.statusText,
                             r.messageBody ? r.messageBody : "", r.subject});
        });
    }
    return found;
}

// Waits, bounded, until count records of the type arrived; those seen then.
inline std::vector<SeenEvent> waitFor(const RecordingEventSink& sink, int type, std::size_t count,
                                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (seen(sink, type).size() < count && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return seen(sink, type);
}

}  // namespace halvero::test
