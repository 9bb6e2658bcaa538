// Runs sipp (Debian's sip-tester) as a peer on 127.0.0.1 or in a network namespace for
// one scenario, in a temporary folder so its log files go away with it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace halvero::test {

// A UDP port on 127.0.0.1 that was free a moment ago (bound to 0 and read back).
int freeUdpPort();

// Calls add with ports that were free a moment ago until it succeeds (another
// program may take one meanwhile); the port it took, or 0.
int onFreePort(const std::function<bool(int)>& add);

// Waits until something in this network namespace (or in that of the process
// inNamespaceOf when it is > 0) listens on TCP port (read from /proc/net/tcp, so no
// probe connection reaches the listener); false after limit.
bool waitForTcpListener(int port, std::chrono::milliseconds limit = std::chrono::seconds(10),
                        pid_t inNamespaceOf = 0);

// Starts args[0] (found on PATH) in workDir with its output and errors in
// outputFile (after what it holds, when append); the child's pid, or -1. ownGroup: the
// child leads a process group of its own, so that its workers can be signalled with it.
pid_t spawnLogged(std::vector<std::string> args, const std::string& workDir,
                  const std::string& outputFile, bool append = false, bool ownGroup = false);

// Where sipp runs: a network namespace ("" for this one), the address it binds, and its
// working folder, where the files a scenario names lie ("" for a temporary one of its own).
struct SippHost {
    std::string netns;
    std::string address = "127.0.0.1";
    std::string folder;
};

class SippProcess {
public:
    // As the local port: a free port picked here (see below).
    static constexpr int kAnyPort = 0;

    // scenario: file name under the scenarios folder, or an absolute path; extra: further
    // arguments (e.g. the remote "127.0.0.1:port" for a client scenario).
    // With kAnyPort (UDP only) the constructor returns once sipp itself has bound the port
    // it picked, or has ended for another reason than that port: a port free a moment
    // ago can be taken by a test running beside this one before sipp binds it, and sipp
    // then ends at once, so another is tried.
    SippProcess(const std::string& scenario, int localPort, std::vector<std::string> extra = {},
                const SippHost& host = {});
    ~SippProcess();
    SippProcess(const SippProcess&) = delete;
    SippProcess& operator=(const SippProcess&) = delete;

    // The port sipp was told to bind.
    int port() const { return port_; }
    // Waits until sipp itself holds a UDP socket on its port; false when it ended first
    // (the port was taken) or after the limit.
    bool waitUntilBound(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // sipp's exit code (0 when every call passed), or -1 when it had to be ended
    // after the limit.
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // True once sipp has exited.
    bool finished();
    // What sipp printed, for failure messages.
    std::string output() const;
    // Every message sipp sent and received (its -trace_msg log).
    std::string messages() const;
    // Each message sipp received, whole, in order (from its -trace_msg log).
    std::vector<std::string> receivedMessages() const;
    // Its process (in its namespace), -1 once it has ended.
    pid_t pid() const { return process_->pid(); }

private:
    void start(const std::string& scenario, const std::vector<std::string>& extra,
               const SippHost& host);

    TempDir ownFolder_;
    std::string folder_;  // where it runs and writes its logs
    int port_ = 0;
    std::unique_ptr<PeerProcess> process_;
};

}  // namespace halvero::test
