// Runs sipp (Debian's sip-tester) as a peer, on 127.0.0.1 or in a network namespace, for one scenario, in a
// temporary folder so its log files go away with it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace halvero::test {

// A UDP port on 127.0.0.1 that was free a moment ago (bound to 0 and read back).
int freeUdpPort();

// Where sipp runs: its address, and the network namespace it runs in (empty: ours).
struct SippPlace {
    std::string address = "127.0.0.1";
    std::string netns;
};

class SippProcess {
public:
    // scenario: file name under the scenarios folder, or an absolute path; extra: further
    // arguments (e.g. the remote "127.0.0.1:port" for a client scenario).
    SippProcess(const std::string& scenario, int localPort, std::vector<std::string> extra = {},
                const SippPlace& place = {});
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

private:
    TempDir folder_;
    PeerProcess process_;
};

}  // namespace halvero::test
