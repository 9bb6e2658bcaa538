#include "core/media/rtp/socket_handle.h"

#include <unistd.h>

#include <utility>

namespace halvero::rtp {

SocketHandle& SocketHandle::operator=(SocketHandle&& other) noexcept {
    if (this != &other) {
        reset();
        descriptor_ = other.release();
    }
    return *this;
}

int SocketHandle::release() { return std::exchange(descriptor_, -1); }

void SocketHandle::reset() {
    // close() is not retried on EINTR: on Linux the descriptor is gone either way.
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
}

}  // namespace halvero::rtp
