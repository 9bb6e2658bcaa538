/*
 * Puts a sendto of its own before the C library's, so each call made through it first goes to
 * noteSend, which records the calling thread's scheduling policy for a watched port and may park
 * the thread there. The sending threads and the test's calls share one Notes, under one mutex and
 * one condition variable. A test sets its watch or hold before the send it is after, and a held
 * thread goes on only after releaseHeldSend.
 */
#include "tests/support/send_class_probe.h"

#include <dlfcn.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>

#include <condition_variable>
#include <map>
#include <mutex>

namespace halvero::test {
namespace {

struct Notes {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<int, std::vector<int>> classesByPort;  // guarded by mutex
    int holdPort = 0;                               // guarded by mutex; 0: none
    bool holding = false;                           // guarded by mutex
};

// Built on first use, so a sendto during another file's static initialisation already finds it.
Notes& notes() {
    static Notes instance;
    return instance;
}

void noteSend(const sockaddr* address, socklen_t addressBytes) {
    if (address == nullptr || addressBytes < sizeof(sockaddr_in) || address->sa_family != AF_INET) return;
    const int port = ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
    // Pid 0 asks for the calling thread's own policy, so this has to run on the sending thread.
    const int policy = ::sched_getscheduler(0);
    std::unique_lock lock(notes().mutex);
    auto watched = notes().classesByPort.find(port);
    if (watched != notes().classesByPort.end()) watched->second.push_back(policy);
    if (port != notes().holdPort) return;
    notes().holding = true;
    notes().changed.notify_all();
    // The wait gives up the mutex, so other ports' sends and the test's calls go on. Further sends
    // to the held port park here too until holdPort is 0.
    notes().changed.wait(lock, [] { return notes().holdPort == 0; });
    notes().holding = false;
}

}  // namespace

void holdNextSendToPort(int port) {
    std::lock_guard lock(notes().mutex);
    notes().holdPort = port;
}

bool waitForHeldSend(std::chrono::milliseconds timeout) {
    std::unique_lock lock(notes().mutex);
    return notes().changed.wait_for(lock, timeout, [] { return notes().holding; });
}

void releaseHeldSend() {
    std::lock_guard lock(notes().mutex);
    notes().holdPort = 0;
    notes().changed.notify_all();
}

void watchSendsToPort(int port) {
    std::lock_guard lock(notes().mutex);
    // The entry itself marks the port as watched, even while its list is empty.
    notes().classesByPort[port].clear();
}

std::vector<int> sendClassesToPort(int port) {
    std::lock_guard lock(notes().mutex);
    auto watched = notes().classesByPort.find(port);
    return watched == notes().classesByPort.end() ? std::vector<int>() : watched->second;
}

}  // namespace halvero::test

extern "C" ssize_t sendto(int socket, const void* data, size_t lengthBytes, int flags, const sockaddr* address,
                          socklen_t addressBytes) {
    using SendTo = ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t);
    // RTLD_NEXT skips this definition; a plain lookup could find it again and recurse.
    static const auto next = reinterpret_cast<SendTo>(::dlsym(RTLD_NEXT, "sendto"));
    halvero::test::noteSend(address, addressBytes);
    return next(socket, data, lengthBytes, flags, address, addressBytes);
}
