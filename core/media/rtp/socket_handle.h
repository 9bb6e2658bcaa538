// Sole owner of one socket descriptor: closed exactly once, when the owner goes, unless
// released. Sockets change hands (line record -> session -> transmitter) by moving it.
#pragma once

namespace halvero::rtp {

class SocketHandle {
public:
    SocketHandle() = default;
    explicit SocketHandle(int descriptor) : descriptor_(descriptor < 0 ? -1 : descriptor) {}
    SocketHandle(SocketHandle&& other) noexcept : descriptor_(other.release()) {}
    SocketHandle& operator=(SocketHandle&& other) noexcept;
    SocketHandle(const SocketHandle&) = delete;
    SocketHandle& operator=(const SocketHandle&) = delete;
    ~SocketHandle() { reset(); }

    int get() const { return descriptor_; }
    bool valid() const { return descriptor_ >= 0; }
    // Gives up ownership without closing.
    int release();
    // Closes the descriptor now (if any) and holds nothing.
    void reset();

private:
    int descriptor_ = -1;
};

}  // namespace halvero::rtp
