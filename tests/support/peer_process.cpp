#include "support/peer_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace halvero::test {

bool programExists(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (!folder.empty() && ::access((folder + "/" + name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

PeerProcess::PeerProcess(std::vector<std::string> args, const std::string& folder)
    : outputPath_(folder + "/" + (args.empty() ? std::string("peer") : args[0].substr(args[0].rfind('/') + 1)) + ".out") {
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setpgid(0, 0);
        if (::chdir(folder.c_str()) != 0) _exit(126);
        const int fd = ::open(outputPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        _exit(127);
    }
}

PeerProcess::~PeerProcess() { stop(std::chrono::seconds(2)); }

bool PeerProcess::finished() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
        return true;
    }
    return false;
}

bool PeerProcess::endsWithin(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!finished()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

int PeerProcess::wait(std::chrono::milliseconds limit) {
    if (endsWithin(limit)) return exitCode_;
    // Ended with SIGTERM first, so that a peer that reports only as it ends (sipp writes
    // its screen then) leaves that report for the failure message.
    stop(std::chrono::seconds(2));
    return -1;
}

int PeerProcess::stop(std::chrono::milliseconds limit) {
    if (finished()) return exitCode_;
    ::kill(pid_, SIGTERM);
    if (endsWithin(limit)) return exitCode_;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return -1;
}

std::string PeerProcess::output() const {
    std::ifstream in(outputPath_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool PeerProcess::waitForOutput(const std::string& text, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (output().find(text) != std::string::npos) return true;
        if (finished()) return output().find(text) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace halvero::test
