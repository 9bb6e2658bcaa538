/*
 * Forks a child program into a folder, sends its output to a file there and follows it by polling.
 * The bounded waits rest on finished(), which reaps the child without blocking, stores its exit
 * code and sets pid_ to -1; from then on there is nothing left to signal or reap. Output is read
 * back from the file, so it stays readable after the child has ended. The port check reads the
 * child's /proc entries, so it can succeed only while the child is running.
 */
#include "support/peer_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace halvero::test {

bool programExists(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // Empty PATH entries, which a shell takes as the current directory, are skipped.
        if (!folder.empty() && ::access((folder + "/" + name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

std::vector<SocketRow> socketsOnPort(const std::string& tablePath, int port) {
    std::vector<SocketRow> rows;
    std::ifstream table(tablePath);
    std::string line;
    std::getline(table, line);  // the column titles
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, queues, timer, retransmits, uid, timeout;
        SocketRow row;
        // The queue pair and the timer pair are each joined by a colon and read as one field,
        // which makes the inode the tenth.
        fields >> slot >> local >> remote >> row.state >> queues >> timer >> retransmits >> uid >> timeout >> row.inode;
        const auto colon = local.rfind(':');
        // The port is the hexadecimal part after the last colon: "0100007F:13C4" gives 0x13C4,
        // which is 5060.
        if (colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port) rows.push_back(row);
    }
    return rows;
}

namespace {

std::string programName(const std::vector<std::string>& args) {
    std::size_t at = 0;
    // For {"ip", "netns", "exec", "ns1", "/usr/bin/sipp"} the program is the fifth argument, and
    // the result is "sipp".
    if (args.size() > 4 && args[0] == "ip" && args[1] == "netns" && args[2] == "exec") at = 4;
    if (args.size() <= at) return {};
    // Without a slash rfind gives npos, and npos + 1 is 0, so the whole name is kept.
    return args[at].substr(args[at].rfind('/') + 1).substr(0, 15);
}

}  // namespace

PeerProcess::PeerProcess(std::vector<std::string> args, const std::string& folder)
    : program_(programName(args)),
      outputPath_(folder + "/" + (args.empty() ? std::string("peer") : args[0].substr(args[0].rfind('/') + 1)) + ".out") {
    // A failed fork leaves pid_ at -1, so the object then counts as finished with exit code -1.
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setpgid(0, 0);
        // Exit code 126 means the folder could not be entered, 127 that the program could not be
        // run.
        if (::chdir(folder.c_str()) != 0) _exit(126);
        const int fd = ::open(outputPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        // execvp needs a null-terminated array of writable pointers; these point into the child's
        // own copy of args.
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
        // Once reaped, the pid may be given to another process; clearing it keeps a later kill()
        // from reaching that one.
        pid_ = -1;
        return true;
    }
    return false;
}

bool PeerProcess::endsWithin(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!finished()) {
        // The child is checked before the clock, so even a zero limit gets one look.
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
    // This stays -1 even when the peer answers SIGTERM with an exit code of its own; a later
    // stop() returns that code.
    return -1;
}

int PeerProcess::stop(std::chrono::milliseconds limit) {
    if (finished()) return exitCode_;
    ::kill(pid_, SIGTERM);
    if (endsWithin(limit)) return exitCode_;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // exitCode_ still has its initial -1 here, so later calls report the killed child the same
    // way.
    pid_ = -1;
    return -1;
}

std::string PeerProcess::output() const {
    std::ifstream in(outputPath_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool PeerProcess::waitUntilHoldsUdpPort(int port, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!finished()) {
        const std::string process = "/proc/" + std::to_string(pid_);
        std::ifstream commandFile(process + "/comm");
        std::string command;
        if (std::getline(commandFile, command) && command == program_) {
            // The namespace's sockets on that port, matched by inode against the program's
            // descriptors: another process may hold the port.
            std::set<std::string> sockets;
            for (const char* table : {"/net/udp", "/net/udp6"})
                for (const SocketRow& row : socketsOnPort(process + table, port))
                    if (!row.inode.empty()) sockets.insert("socket:[" + row.inode + "]");
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(process + "/fd", error)) {
                const auto target = std::filesystem::read_symlink(entry.path(), error);
                // A socket descriptor's link reads "socket:[12345]", the form built from the
                // inodes above. A descriptor closed since the listing only sets error and is
                // passed over.
                if (!error && sockets.count(target.string())) return true;
            }
        }
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool PeerProcess::waitForOutput(const std::string& text, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The clock comes first here: a zero limit returns false without reading the file.
    while (std::chrono::steady_clock::now() < end) {
        if (output().find(text) != std::string::npos) return true;
        // The peer may have written the text between the read above and its end, so the file is
        // read once more.
        if (finished()) return output().find(text) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace halvero::test
