/*
 * Stores each arriving record with its thread and arrival time, then wakes waiting tests. The
 * three vectors grow together under one lock, so an index means the same event in each. Accessors
 * return copies, while inspect() lends the record itself for the length of its callback.
 */
#include "support/recording_event_sink.h"

namespace halvero::test {

void RecordingEventSink::onEvent(SIPCallbackCommand* record) {
    {
        std::lock_guard lock(mutex_);
        // The unique_ptr takes ownership, so the record lives as long as the sink.
        records_.emplace_back(record);
        threads_.push_back(std::this_thread::get_id());
        arrivals_.push_back(std::chrono::steady_clock::now());
    }
    arrived_.notify_all();
}

std::size_t RecordingEventSink::count() const {
    std::lock_guard lock(mutex_);
    return records_.size();
}

std::vector<int> RecordingEventSink::eventTypes() const {
    std::lock_guard lock(mutex_);
    std::vector<int> types;
    for (const auto& record : records_) types.push_back(record->eventType);
    return types;
}

bool RecordingEventSink::inspect(std::size_t index,
                                 const std::function<void(const SIPCallbackCommand&)>& inspect) const {
    std::lock_guard lock(mutex_);
    if (index >= records_.size()) return false;
    // The lock is held and not recursive: a callback that calls another method of this sink would
    // deadlock.
    inspect(*records_[index]);
    return true;
}

std::vector<std::thread::id> RecordingEventSink::threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

std::vector<std::chrono::steady_clock::time_point> RecordingEventSink::arrivals() const {
    std::lock_guard lock(mutex_);
    return arrivals_;
}

bool RecordingEventSink::waitForCount(std::size_t atLeast, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return records_.size() >= atLeast; });
}

}  // namespace halvero::test
