// The references held on one RTP channel: 1 for the owner's list from creation, one
// more for each lookup in flight; the release that takes the last one tells its caller
// to delete the channel.
//
// Thread: any; its lock is a leaf.
#pragma once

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
            if (count_ == 0) return false;
        }
        return true;
    }

private:
    std::mutex mutex_;
    int count_ = 1;  // guarded by mutex_
};

}  // namespace halvero::rtp
