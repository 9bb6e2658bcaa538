// The references held on one RTP channel: 1 for the owner's list from creation, one
// more for each lookup in flight; the release that takes the last one tells its caller
// to delete the channel. The owner's own last release waits for the lookups in flight
// instead, so that the channel is deleted (its threads joined, its BYE sent) by the owner
// and never by a lookup's thread, which may be a real-time one.
//
// Thread: any; its lock is a leaf.
#pragma once

#include <condition_variable>
#include <mutex>

namespace halvero::rtp {

class ChannelRefCount {
public:
    // True and one more reference while the count is above 0.
    bool addRef() {
        std::lock_guard lock(mutex_);
        if (count_ < 1) return false;
        ++count_;
        return true;
    }
    // False exactly when this call took the last reference.
    bool release() {
        std::lock_guard lock(mutex_);
        if (count_ > 0) {
            --count_;
            if (count_ == 1) lastLeft_.notify_all();
            if (count_ == 0) return false;
        }
        return true;
    }
    // Takes the caller's reference once it is the last, waiting for the others to be
    // released: for an owner that no lookup can find any more, whose lookups each hold
    // their reference across one call. False when the count had already run out.
    bool releaseLast() {
        std::unique_lock lock(mutex_);
        if (count_ < 1) return false;
        lastLeft_.wait(lock, [this] { return count_ == 1; });
        count_ = 0;
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable lastLeft_;
    int count_ = 1;  // guarded by mutex_
};

}  // namespace halvero::rtp
