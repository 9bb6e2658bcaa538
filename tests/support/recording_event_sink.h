// A host's event sink for tests: keeps every record it is given (and so frees them),
// and lets a test wait, bounded, for an event to arrive from the core thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <halvero/sip_callback_command.h>

namespace halvero::test {

// Thread: onEvent may come from any thread; the accessors are safe alongside it.
class RecordingEventSink : public SIPCallbackEvent {
public:
    void onEvent(SIPCallbackCommand* record) override;

    std::size_t count() const;
    // The event codes in arrival order.
    std::vector<int> eventTypes() const;
    // Runs inspect on the record at index under the sink's lock (false when absent).
    bool inspect(std::size_t index, const std::function<void(const SIPCallbackCommand&)>& inspect) const;
    // The thread each record arrived on, in arrival order.
    std::vector<std::thread::id> threads() const;
    // When each record arrived, in arrival order.
    std::vector<std::chrono::steady_clock::time_point> arrivals() const;
    // Waits until count() reaches atLeast; false when the wait ran out.
    bool waitForCount(std::size_t atLeast, std::chrono::milliseconds limit) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<std::unique_ptr<SIPCallbackCommand>> records_;
    std::vector<std::thread::id> threads_;
    std::vector<std::chrono::steady_clock::time_point> arrivals_;
};

}  // namespace halvero::test
