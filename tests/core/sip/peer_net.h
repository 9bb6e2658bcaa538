// A second host for a test: a network namespace joined to ours by a veth pair
// (remote-peer-net up/down), so requests to the peer leave through a real
// interface and the peer sees the address a remote server would see.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <sstream>
#include <string>

namespace halvero::test {

class PeerNet {
public:
    PeerNet() {
        static std::atomic<int> counter{0};
        name_ = "hsn" + std::to_string(getpid()) + "x" + std::to_string(counter++);
        const std::string command = std::string(HALVERO_REMOTE_PEER_NET) + " up " + name_ + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe)
            return;
        std::string output;
        char buffer[256];
        while (fgets(buffer, sizeof(buffer), pipe))
            output += buffer;
        up_ = pclose(pipe) == 0;
        std::istringstream words(output);
        std::string word;
        while (words >> word) {
            if (word.rfind("LOCAL_ADDR=", 0) == 0) localAddress_ = word.substr(11);
            if (word.rfind("PEER_ADDR=", 0) == 0) peerAddress_ = word.substr(10);
        }
        up_ = up_ && !localAddress_.empty() && !peerAddress_.empty();
    }
    ~PeerNet() {
        const std::string command =
            std::string(HALVERO_REMOTE_PEER_NET) + " down " + name_ + " >/dev/null 2>&1";
        if (system(command.c_str()) != 0) {
        }
    }
    PeerNet(const PeerNet&) = delete;
    PeerNet& operator=(const PeerNet&) = delete;

    // False where no namespace can be made (not root, no iproute2): skip the test.
    bool up() const { return up_; }
    const std::string& name() const { return name_; }
    const std::string& localAddress() const { return localAddress_; }  // our side
    const std::string& peerAddress() const { return peerAddress_; }

private:
    std::string name_;
    std::string localAddress_;
    std::string peerAddress_;
    bool up_ = false;
};

}  // namespace halvero::test
