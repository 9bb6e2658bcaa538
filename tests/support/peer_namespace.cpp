#include "support/peer_namespace.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace halvero::test {

namespace {

// Runs the tool with its arguments; its standard output, and its exit status in status.
std::string runTool(const std::string& arguments, int& status) {
    const std::string command = remotePeerNetTool() + " " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        status = -1;
        return {};
    }
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    const int raw = ::pclose(pipe);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return output;
}

std::string valueOf(const std::string& output, const std::string& name) {
    std::istringstream words(output);
    std::string word;
    while (words >> word)
        if (word.rfind(name + "=", 0) == 0) return word.substr(name.size() + 1);
    return {};
}

// How many of our interfaces have an IPv4 address in the /30 that address lies in.
int interfacesOnSubnet(const std::string& address) {
    in_addr wanted{};
    if (::inet_pton(AF_INET, address.c_str(), &wanted) != 1) return 0;
    const std::uint32_t mask = 0xFFFFFFFCu;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return 0;
    int count = 0;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        const auto* own = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if ((ntohl(own->sin_addr.s_addr) & mask) == (ntohl(wanted.s_addr) & mask)) ++count;
    }
    ::freeifaddrs(list);
    return count;
}

}  // namespace

std::string remotePeerNetTool() {
    if (const char* tool = std::getenv("HALVERO_REMOTE_PEER_NET"); tool && *tool) return tool;
    return HALVERO_REMOTE_PEER_NET;
}

PeerNamespace::PeerNamespace(const std::string& tag) {
    // Several namespaces may live at once in one test, and tests run in parallel.
    static std::atomic<int> made{0};
    // The tool picks each namespace's /30 from a hash of its name, so two namespaces alive
    // at once can be given the same one; the second then shares routes with the first and
    // their peers take each other's packets. The one that finds its subnet taken (the
    // later, as the earlier's address is already there) tries again under another name.
    constexpr int kTries = 8;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        name_ = "hv" + tag.substr(0, 6) + std::to_string(::getpid() % 100000) + "n" + std::to_string(made++);
        int status = 0;
        runTool("down " + name_, status);  // a namespace left behind by a killed run
        const std::string output = runTool("up " + name_, status);
        localAddress_ = valueOf(output, "LOCAL_ADDR");
        peerAddress_ = valueOf(output, "PEER_ADDR");
        available_ = status == 0 && !localAddress_.empty() && !peerAddress_.empty();
        if (!available_) {
            problem_ = "no network namespace for the peer: " + output;
            runTool("down " + name_, status);
            return;
        }
        if (interfacesOnSubnet(localAddress_) == 1) return;
        runTool("down " + name_, status);
        available_ = false;
    }
    problem_ = "every network namespace made shared its subnet with another";
}

PeerNamespace::~PeerNamespace() {
    if (!available_) return;
    int status = 0;
    runTool("down " + name_, status);
}

int PeerNamespace::socketIn(int type, int& port) const {
    port = 0;
    const int own = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int peer = ::open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    int fd = -1;
    if (own >= 0 && peer >= 0 && ::setns(peer, CLONE_NEWNET) == 0) {
        fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, peerAddress_.c_str(), &address.sin_addr);
        socklen_t length = sizeof address;
        if (fd >= 0 && (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)) {
            ::close(fd);
            fd = -1;
        }
        if (fd >= 0) port = ntohs(address.sin_port);
        // The socket stays in the peer's namespace; the thread goes home.
        if (::setns(own, CLONE_NEWNET) != 0) std::abort();
    }
    if (own >= 0) ::close(own);
    if (peer >= 0) ::close(peer);
    return fd;
}

}  // namespace halvero::test
