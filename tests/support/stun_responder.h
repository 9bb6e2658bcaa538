// A STUN server for tests: answers binding requests on a port picked at run time, on
// 127.0.0.1 or on a socket the test made (e.g. inside a peer's network namespace), in
// the way a test asks for (or not at all), after a delay if asked, from a thread of its
// own that it joins when it goes.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace halvero::test {

class StunResponder {
public:
    enum class Mode {
        XorMapped,         // XOR-MAPPED-ADDRESS of the request's source
        MappedOnly,        // only the classic MAPPED-ADDRESS
        Silent,            // reads requests, answers none
        WrongTransaction,  // answers with another transaction id
    };

    explicit StunResponder(Mode mode = Mode::XorMapped);
    // Serves on socket (taken over, bound to port), each answer sent delay after its
    // request.
    StunResponder(Mode mode, int socket, int port, std::chrono::milliseconds delay);
    ~StunResponder();
    StunResponder(const StunResponder&) = delete;
    StunResponder& operator=(const StunResponder&) = delete;

    int port() const { return port_; }
    int requestsSeen() const { return requests_; }

private:
    void serve();

    Mode mode_;
    std::chrono::milliseconds delay_{0};
    int socket_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

}  // namespace halvero::test
