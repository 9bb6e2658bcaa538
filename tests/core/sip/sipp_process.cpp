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

SippProcess::SippProcess(const std::string& scenario, int localPort,
                         std::vector<std::string> extra, const SippPlace& place) {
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
    const std::string out = folder_ / "sipp.out";
    pid_ = fork();
    if (pid_ == 0) {
        if (chdir(folder_.path().c_str()) != 0)
            _exit(126);
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
}

SippProcess::~SippProcess() {
    if (pid_ > 0 && !finished()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool SippProcess::finished() {
    if (pid_ <= 0)
        return true;
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
        return true;
    }
    return false;
}

int SippProcess::wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!finished()) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return exitCode_;
}

std::string SippProcess::output() const {
    std::ifstream in(folder_ / "sipp.out");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace halvero::test
