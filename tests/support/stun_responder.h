// A STUN server for tests: answers binding requests on a port picked at run time, on
// 127.0.0.1 or on a socket the test made (e.g. inside a peer's network namespace), in
// the way a test asks for (or not at all), after a delay if asked, from a thread of its
// own that it joins when it goes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace halvero::test {

class StunResponder {
public:
    enum class Mode {
        XorMapped,         // XOR-MAPPED-ADDRESS of the request's source
        MappedOnly,        // only the classic MAPPED-ADDRESS
        Silent,            // reads requests, answers none
        WrongTransaction,  // answers with another transaction id
        OtherSource,       // answers from another port of the same address
    };

    explicit StunResponder(Mode mode = Mode::XorMapped);
    // Serves on socket (taken over, bound to port), each answer sent delay after its
    // request.
    StunResponder(Mode mode, int socket, int port, std::chrono::milliseconds delay);
    ~StunResponder();
    StunResponder(const StunResponder&) = delete;
    StunResponder& operator=(const StunResponder&) = delete;

    // Every answer from now on maps to this address and port (host order) instead
    // of the request's source, as a server behind a NAT would see it.
    void setMapping(std::uint32_t address, std::uint16_t port) {
        mappedPort_ = port;
        mappedAddress_ = address;
    }

    int port() const { return port_; }
    int requestsSeen() const { return requests_; }

private:
    void serve();

    Mode mode_;
    std::chrono::milliseconds delay_{0};
    int socket_ = -1;
    int port_ = 0;
    int otherSocket_ = -1;  // for OtherSource
    std::atomic<std::uint32_t> mappedAddress_{0};  // 0: the request's source
    std::atomic<std::uint16_t> mappedPort_{0};
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

}  // namespace halvero::test
