#include "sipp_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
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

int onFreePort(const std::function<bool(int)>& add) {
    for (int tries = 0; tries < 5; ++tries) {
        const int candidate = freeUdpPort();
        if (add(candidate))
            return candidate;
    }
    return 0;
}

pid_t spawnLogged(std::vector<std::string> args, const std::string& workDir,
                  const std::string& outputFile) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(workDir.c_str()) != 0)
            _exit(126);
        const int fd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

SippProcess::SippProcess(const std::string& scenario, int localPort,
                         std::vector<std::string> extra, const SippHost& host) {
    const std::string scenarioPath =
        scenario.starts_with("/") ? scenario : std::string(HALVERO_SIP_SCENARIOS) + "/" + scenario;
    std::vector<std::string> args;
    if (!host.netns.empty())
        args = {"ip", "netns", "exec", host.netns};
    const std::vector<std::string> sipp = {
        "sipp", "-sf", scenarioPath, "-i", host.address,
        "-p", std::to_string(localPort), "-m", "1", "-timeout", "30s", "-timeout_error",
        "-nostdin", "-trace_err", "-trace_msg"};
    args.insert(args.end(), sipp.begin(), sipp.end());
    args.insert(args.end(), extra.begin(), extra.end());
    const std::string out = folder_ / "sipp.out";
    pid_ = spawnLogged(std::move(args), folder_.path(), out);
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

std::string SippProcess::messages() const {
    std::stringstream text;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path(), error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 13 && name.compare(name.size() - 13, 13, "_messages.log") == 0) {
            std::ifstream in(entry.path());
            text << in.rdbuf();
        }
    }
    return text.str();
}

}  // namespace halvero::test
