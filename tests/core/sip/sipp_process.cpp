#include "sipp_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "loopback_socket.h"

namespace halvero::test {

int freeUdpPort() {
    int port = 0;
    const int fd = bindLoopback(SOCK_DGRAM, port);
    if (fd >= 0)
        close(fd);
    return port;
}

namespace {

std::vector<std::string> sippArguments(const std::string& scenario, int localPort, std::vector<std::string> extra,
                                       const SippPlace& place) {
    const std::string scenarioPath =
        scenario.starts_with("/") ? scenario : std::string(HALVERO_SIP_SCENARIOS) + "/" + scenario;
    std::vector<std::string> args;
    if (!place.netns.empty())
        args = {"ip", "netns", "exec", place.netns};
    const std::vector<std::string> sipp = {"sipp", "-sf", scenarioPath,
                                           "-i", place.address, "-p", std::to_string(localPort),
                                           "-m", "1", "-timeout", "30s", "-timeout_error", "-nostdin",
                                           "-trace_err"};
    args.insert(args.end(), sipp.begin(), sipp.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

}  // namespace

SippProcess::SippProcess(const std::string& scenario, int localPort, std::vector<std::string> extra,
                         const SippPlace& place)
    : process_(sippArguments(scenario, localPort, std::move(extra), place), folder_.path()) {}

SippProcess::~SippProcess() = default;

bool SippProcess::finished() { return process_.finished(); }

int SippProcess::wait(std::chrono::milliseconds limit) { return process_.wait(limit); }

std::string SippProcess::output() const { return process_.output(); }

}  // namespace halvero::test
