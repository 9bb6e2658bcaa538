// Our core as a host written only from the C interface would run it: the default audio
// engine on whatever sound system answers, PCMU, and a thread that answers every
// incoming call at once.
//
// Thread: one owner; the answering thread is joined by the destructor before the core
// goes.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/recording_event_sink.h"

struct HalveroCore;

namespace halvero::test {
class RtpPortClaim;
}

namespace halvero::bench {

class AnsweringCore {
public:
    // address: where the core's SIP and RTP listen; lines: calls it holds at once.
    AnsweringCore(const std::string& address, int lines);
    ~AnsweringCore();
    AnsweringCore(const AnsweringCore&) = delete;
    AnsweringCore& operator=(const AnsweringCore&) = delete;

    bool ok() const { return core_ != nullptr; }
    HalveroCore* core() const { return core_; }
    int sipPort() const { return sipPort_; }
    // The sessions answered so far, in the order they were answered.
    std::vector<int> answered() const;
    // Waits (bounded) until count calls have been answered.
    bool waitForAnswered(std::size_t count, std::chrono::milliseconds limit) const;

private:
    void answerIncoming();

    test::RecordingEventSink sink_;
    std::unique_ptr<test::RtpPortClaim> ports_;
    HalveroCore* core_ = nullptr;
    int sipPort_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<int> answered_;  // guarded by mutex_
    std::thread answering_;
};

}  // namespace halvero::bench
