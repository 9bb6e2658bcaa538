// A second host for a test: a network namespace of its own joined to ours by a veth pair
// (../shared/tools/remote-peer-net), so a peer started in it is reached through a real
// interface and sees the address a remote server would see.
//
// Thread: one owner; socketIn may be called from any thread (it switches only the
// calling thread's namespace, and back).
#pragma once

#include <string>

namespace halvero::test {

class PeerNamespace {
public:
    // Sets up a namespace named after tag and the process; available() is false (and the
    // test should skip) where namespaces cannot be made (no root, no iproute2).
    explicit PeerNamespace(const std::string& tag = "peer");
    ~PeerNamespace();
    PeerNamespace(const PeerNamespace&) = delete;
    PeerNamespace& operator=(const PeerNamespace&) = delete;

    bool available() const { return available_; }
    // Why it is not available, for the skip message.
    const std::string& problem() const { return problem_; }
    const std::string& name() const { return name_; }
    const std::string& localAddress() const { return localAddress_; }  // ours, towards the peer
    const std::string& peerAddress() const { return peerAddress_; }    // the peer's, inside

    // A socket of type made inside the namespace and bound to the peer address on a port
    // the system picks (port receives it); -1 on failure.
    int socketIn(int type, int& port) const;

private:
    std::string name_;
    std::string localAddress_;
    std::string peerAddress_;
    std::string problem_;
    bool available_ = false;
};

// The remote-peer-net tool of the shared tools folder.
std::string remotePeerNetTool();

}  // namespace halvero::test
