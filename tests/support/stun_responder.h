// A STUN server on 127.0.0.1 for tests: answers binding requests on a port picked at
// run time, in the way a test asks for (or not at all), from a thread of its own that
// it joins when it goes.
#pragma once

#include <atomic>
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
    ~StunResponder();
    StunResponder(const StunResponder&) = delete;
    StunResponder& operator=(const StunResponder&) = delete;

    int port() const { return port_; }
    int requestsSeen() const { return requests_; }

private:
    void serve();

    Mode mode_;
    int socket_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

}  // namespace halvero::test
