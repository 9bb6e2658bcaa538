// Runs kamailio (Debian's package) as a registrar for the network tests, inside a
// peer's network namespace or the test's own, with the configuration in the kamailio
// folder beside this file; its runtime files and log live in a temporary folder.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace halvero::test {

class KamailioProcess {
public:
    struct Options {
        std::string netns;        // "" runs it in the test's own namespace
        std::string address;
        int port = 0;             // UDP and TCP
        int tlsPort = 0;          // 0: no TLS
        int grantedSec = 3600;    // longest registration it grants
        std::string tlsName;      // the TLS certificate's DNS name; "" names the address
        int connectionLifetimeSec = 0;  // closes TCP and TLS connections idle this long; 0: its default
    };
    explicit KamailioProcess(const Options& options);
    ~KamailioProcess();
    KamailioProcess(const KamailioProcess&) = delete;
    KamailioProcess& operator=(const KamailioProcess&) = delete;

    // Kills it at once (SIGKILL: no goodbye on its connections), as a crash would.
    void crash();
    // Starts it again as it was first started: the same ports and certificate, and no
    // registrations (it keeps them in memory only).
    void restart();

    // True once kamailio answers an OPTIONS from sipsak in the namespace, within limit.
    bool waitReady(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // The CA that signed the TLS certificate.
    std::string caFile() const { return folder_ / "ca.pem"; }
    std::string log() const;

    static bool installed();

private:
    void stop(int signal);

    Options options_;
    std::vector<std::string> args_;
    TempDir folder_;
    pid_t pid_ = -1;
};

}  // namespace halvero::test
