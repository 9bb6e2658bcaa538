/*
 * Starts sipp as a child process for one scenario and reads back what it logged. A SippProcess
 * builds the command line, hands it to a PeerProcess in its working folder and, when asked for any
 * port, starts sipp again on other ports until one is bound. The message readers work on the log
 * files in that folder, so they give nothing before sipp has written there. The free functions
 * find ports, wait for TCP listeners and start other logged programs.
 */
#include "sipp_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "loopback_socket.h"

namespace halvero::test {

// Reads the kernel's socket table, going through /proc/<pid>/net for another process, which shows
// that process's namespace. The table is read at least once, even with a limit of zero.
bool waitForTcpListener(int port, std::chrono::milliseconds limit, pid_t inNamespaceOf) {
    const std::string tablePath =
        inNamespaceOf > 0 ? "/proc/" + std::to_string(inNamespaceOf) + "/net/tcp" : "/proc/net/tcp";
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
        // State 0A is LISTEN in that table, so connections that merely use the port don't count.
        for (const SocketRow& row : socketsOnPort(tablePath, port))
            if (row.state == "0A")
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

// The socket is closed before the port is returned, so the number is a hint and not a reservation;
// callers need a retry such as onFreePort.
int freeUdpPort() {
    int port = 0;
    const int fd = bindLoopback(SOCK_DGRAM, port);
    if (fd >= 0)
        close(fd);
    return port;
}

// Gives up after five candidates and returns 0, which can't be mistaken for a port.
int onFreePort(const std::function<bool(int)>& add) {
    for (int tries = 0; tries < 5; ++tries) {
        const int candidate = freeUdpPort();
        if (add(candidate))
            return candidate;
    }
    return 0;
}

// Takes args by value, because execvp wants writable strings and the child points straight into
// them. A failed fork returns -1 through the last line.
pid_t spawnLogged(std::vector<std::string> args, const std::string& workDir,
                  const std::string& outputFile, bool append, bool ownGroup) {
    const pid_t pid = fork();
    // The child leaves through execvp or _exit, never by returning, so it doesn't run the exit
    // handlers it inherited from the test program.
    if (pid == 0) {
        if (ownGroup)
            setpgid(0, 0);
        if (chdir(workDir.c_str()) != 0)
            _exit(126);
        // Opened after the chdir, so a relative outputFile lies in workDir.
        const int fd = open(outputFile.c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp failed; 127 is the shell's code for a command not found.
        _exit(127);
    }
    return pid;
}

namespace {

std::vector<std::string> sippArguments(const std::string& scenario, int localPort,
                                       std::vector<std::string> extra, const SippHost& host) {
    const std::string scenarioPath =
        scenario.starts_with("/") ? scenario : std::string(HALVERO_SIP_SCENARIOS) + "/" + scenario;
    std::vector<std::string> args;
    // The prefix must come first, since ip then runs the rest of the line inside the namespace.
    if (!host.netns.empty())
        args = {"ip", "netns", "exec", host.netns};
    const std::vector<std::string> sipp = {
        "sipp", "-sf", scenarioPath, "-i", host.address, "-p", std::to_string(localPort), "-m", "1",
        "-timeout", "30s", "-timeout_error", "-nostdin", "-trace_err", "-trace_msg"};
    args.insert(args.end(), sipp.begin(), sipp.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

}  // namespace

// folder_ may take its path from ownFolder_, which works because the header declares ownFolder_
// first.
SippProcess::SippProcess(const std::string& scenario, int localPort,
                         std::vector<std::string> extra, const SippHost& host)
    : folder_(host.folder.empty() ? ownFolder_.path() : host.folder), port_(localPort) {
    if (localPort != kAnyPort) {
        start(scenario, extra, host);
        return;
    }
    // Returning true ends the search, also when sipp failed for another reason. If all tries fail,
    // port_ and process_ keep the last one, so its output can still be read.
    onFreePort([&](int port) {
        port_ = port;
        start(scenario, extra, host);
        // Only a port another program took is worth another try.
        return waitUntilBound() || !process_->finished() ||
               process_->output().find("Unable to bind") == std::string::npos;
    });
}

void SippProcess::start(const std::string& scenario, const std::vector<std::string>& extra,
                        const SippHost& host) {
    process_ = std::make_unique<PeerProcess>(sippArguments(scenario, port_, extra, host),
                                             folder_);
}

// Members go in reverse order, so the process is destroyed before the temporary folder it writes
// to.
SippProcess::~SippProcess() = default;

bool SippProcess::waitUntilBound(std::chrono::milliseconds limit) {
    return process_->waitUntilHoldsUdpPort(port_, limit);
}

bool SippProcess::finished() { return process_->finished(); }

int SippProcess::wait(std::chrono::milliseconds limit) { return process_->wait(limit); }

std::string SippProcess::output() const { return process_->output(); }

std::string SippProcess::messages() const {
    // Read file by file: streaming an empty log (a sipp that could not bind wrote one)
    // into one stream would fail that stream for every log after it.
    std::string text;
    // With the error code, a folder that can't be opened gives an empty text instead of an
    // exception.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with("_messages.log")) {
            std::ifstream in(entry.path());
            text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return text;
}

std::vector<std::string> SippProcess::receivedMessages() const {
    // sipp writes each message after a line of dashes and a line naming it, e.g.
    // "TCP message received [812] bytes :", then an empty line.
    const std::string log = "\n" + messages();
    const std::string separator = "\n----------------------------------------------- ";
    std::vector<std::string> received;
    size_t at = log.find(separator);
    while (at != std::string::npos) {
        const size_t next = log.find(separator, at + separator.size());
        const std::string entry = log.substr(at, next == std::string::npos ? next : next - at);
        // Position 0 is the line end that opens the separator, so the search starts at 1. title
        // marks the end of the dashes and titleEnd the end of the naming line.
        const size_t title = entry.find('\n', 1);
        const size_t titleEnd = title == std::string::npos ? title : entry.find('\n', title + 1);
        if (titleEnd != std::string::npos &&
            entry.substr(title, titleEnd - title).find("message received") != std::string::npos) {
            std::string message = entry.substr(titleEnd + 1);
            message.erase(0, message.find_first_not_of("\r\n"));
            received.push_back(message);
        }
        at = next;
    }
    return received;
}

}  // namespace halvero::test
