// Runs sipp (Debian's sip-tester) as a peer on 127.0.0.1 for one scenario, in a
// temporary folder so its log files go away with it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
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

// Waits until something in this network namespace listens on TCP port (read from
// /proc/net/tcp, so no probe connection reaches the listener); false after limit.
bool waitForTcpListener(int port, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Starts args[0] (found on PATH) in workDir with its output and errors in
// outputFile; the child's pid, or -1.
pid_t spawnLogged(std::vector<std::string> args, const std::string& workDir,
                  const std::string& outputFile);

// Where sipp runs: a network namespace ("" for this one) and the address it binds.
struct SippHost {
    std::string netns;
    std::string address = "127.0.0.1";
};

class SippProcess {
public:
    // scenario: file name under the scenarios folder, or an absolute path; extra: further
    // arguments (e.g. the remote "127.0.0.1:port" for a client scenario).
    SippProcess(const std::string& scenario, int localPort, std::vector<std::string> extra = {},
                const SippHost& host = {});
    ~SippProcess();
    SippProcess(const SippProcess&) = delete;
    SippProcess& operator=(const SippProcess&) = delete;

    // sipp's exit code (0 when every call passed), or -1 when it had to be killed
    // after the limit.
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // True once sipp has exited.
    bool finished();
    // What sipp printed, for failure messages.
    std::string output() const;
    // Every message sipp sent and received (its -trace_msg log).
    std::string messages() const;

private:
    TempDir folder_;
    PeerProcess process_;
};

}  // namespace halvero::test
