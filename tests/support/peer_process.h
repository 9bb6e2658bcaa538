// A peer program started by a test (baresip, ffmpeg, ...): run in a folder of the test's
// own with its output kept in a file, ended by the test or at destruction, every wait
// bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace halvero::test {

// Whether a program of that name is on the PATH.
bool programExists(const std::string& name);

struct SocketRow {
    std::string state;  // e.g. "0A" for a listening TCP socket
    std::string inode;
};

// The rows of a /proc socket table (net/tcp, net/udp, net/udp6) whose local port is port.
std::vector<SocketRow> socketsOnPort(const std::string& tablePath, int port);

class PeerProcess {
public:
    // args[0] is the program; folder: its working directory (it must exist).
    PeerProcess(std::vector<std::string> args, const std::string& folder);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool finished();
    // The exit code once it has ended within the limit (-1 when it had to be ended: asked
    // with SIGTERM, then SIGKILL after two seconds more).
    int wait(std::chrono::milliseconds limit);
    // SIGTERM, then SIGKILL when it has not ended within the limit; the exit code.
    int stop(std::chrono::milliseconds limit = std::chrono::seconds(3));
    std::string output() const;
    // Waits until the output contains the text; true when it did within the limit.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds limit);
    // -1 once it has ended.
    pid_t pid() const { return pid_; }
    // Waits until the program itself holds a UDP socket bound to port in its network
    // namespace; false when it ended first or after the limit. A port free a moment ago
    // can be taken by a test running beside this one before the peer binds it; the peer
    // then ends at once, and the test can try another.
    bool waitUntilHoldsUdpPort(int port, std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    // Whether it ended within the limit.
    bool endsWithin(std::chrono::milliseconds limit);

    // As the kernel names it once the program runs (its file name, cut to 15 characters):
    // until then, or under `ip netns exec`, the process is another with the test's sockets.
    std::string program_;
    std::string outputPath_;
    pid_t pid_ = -1;
    int exitCode_ = -1;
};

}  // namespace halvero::test
