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

std::vector<std::string> sippArguments(const std::string& scenario, int localPort, std::vector<std::string> extra) {
    std::vector<std::string> args = {"sipp", "-sf", std::string(HALVERO_SIP_SCENARIOS) + "/" + scenario,
                                     "-i", "127.0.0.1", "-p", std::to_string(localPort),
                                     "-m", "1", "-timeout", "30s", "-timeout_error", "-nostdin",
                                     "-trace_err"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

}  // namespace

SippProcess::SippProcess(const std::string& scenario, int localPort, std::vector<std::string> extra)
    : process_(sippArguments(scenario, localPort, std::move(extra)), folder_.path()) {}

SippProcess::~SippProcess() = default;

bool SippProcess::finished() { return process_.finished(); }

int SippProcess::wait(std::chrono::milliseconds limit) { return process_.wait(limit); }

std::string SippProcess::output() const { return process_.output(); }

}  // namespace halvero::test
