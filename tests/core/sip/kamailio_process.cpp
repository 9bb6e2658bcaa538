/*
 * Turns the options into a kamailio command line, writes the TLS files into a temporary folder
 * when a TLS port is set, and starts the process there. The constructor does not wait for it, so a
 * test calls waitReady() before it sends anything, and again after restart(). The command line is
 * kept for restart(), which works only once crash() has stopped the first run. A pid_ of -1 means
 * nothing runs, and the other methods go by it.
 */
#include "kamailio_process.h"

#include "sipp_process.h"
#include "test_certificates.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace halvero::test {
namespace {

int run(const std::string& command) { return system(command.c_str()); }

}  // namespace

bool KamailioProcess::installed() {
    return access("/usr/sbin/kamailio", X_OK) == 0 && access("/usr/bin/sipsak", X_OK) == 0;
}

KamailioProcess::KamailioProcess(const Options& options) : options_(options) {
    const std::string dir = folder_.path();
    // -DD keeps the main process from detaching, so the pid started here stays the one stop()
    // waits for; -E sends the log to stderr.
    std::vector<std::string> args = {"/usr/sbin/kamailio", "-f", std::string(HALVERO_KAMAILIO_CONFIG) + "/registrar.cfg",
                                     "-DD", "-E", "-Y", dir, "-w", dir, "-m", "32", "-M", "4",
                                     "-A", "EXPIRES=" + std::to_string(options.grantedSec),
                                     "-l", "udp:" + options.address + ":" + std::to_string(options.port),
                                     "-l", "tcp:" + options.address + ":" + std::to_string(options.port)};
    if (options.connectionLifetimeSec > 0)
        args.insert(args.end(), {"-A", "CONNECTION_LIFETIME=" + std::to_string(options.connectionLifetimeSec)});
    if (options.tlsPort != 0) {
        // Without certificates nothing is started: pid_ stays -1 and args_ empty, so waitReady()
        // returns false at once and restart() does nothing.
        if (!makeTestCertificates(folder_.path(), options.address, options.tlsName))
            return;
        std::ifstream in(std::string(HALVERO_KAMAILIO_CONFIG) + "/tls.cfg.in");
        std::stringstream text;
        text << in.rdbuf();
        std::string config = text.str();
        for (size_t at; (at = config.find("@DIR@")) != std::string::npos;)
            config.replace(at, 5, dir);
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before kamailio starts.
        std::ofstream(folder_ / "tls.cfg") << config;
        args.insert(args.end(), {"-A", "WITH_TLS", "-A", "TLS_CFG=\"" + (folder_ / "tls.cfg") + "\"",
                                 "-l", "tls:" + options.address + ":" + std::to_string(options.tlsPort)});
    }
    if (!options.netns.empty()) args.insert(args.begin(), {"ip", "netns", "exec", options.netns});
    // Copied before the move below empties args.
    args_ = args;
    pid_ = spawnLogged(std::move(args), dir, folder_ / "kamailio.log", false, true);
}

KamailioProcess::~KamailioProcess() { stop(SIGTERM); }

void KamailioProcess::stop(int signal) {
    if (pid_ <= 0)
        return;
    // kamailio runs as a group of processes, the main one and its workers, which
    // would hold its ports after the main one went.
    kill(-pid_, signal);
    bool gone = false;
    // Up to 100 looks 20 ms apart give it about 2 s to end by itself before the SIGKILL.
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = waitpid(pid_, nullptr, WNOHANG) == pid_;
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!gone) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    // The workers the signal reached may still be going: the ports are free once none is.
    for (int i = 0; i < 250 && kill(-pid_, 0) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Lets restart() go ahead, and keeps a second stop(), such as the destructor's after crash(),
    // from signalling a process group that is no longer ours.
    pid_ = -1;
}

void KamailioProcess::crash() { stop(SIGKILL); }

void KamailioProcess::restart() {
    if (pid_ > 0 || args_.empty())
        return;
    // Appended to the first run's log.
    pid_ = spawnLogged(args_, folder_.path(), folder_ / "kamailio.log", true, true);
}

bool KamailioProcess::waitReady(std::chrono::milliseconds limit) {
    if (pid_ <= 0)
        return false;
    const auto end = std::chrono::steady_clock::now() + limit;
    const std::string inside = options_.netns.empty() ? "" : "ip netns exec " + options_.netns + " ";
    const std::string probe = inside + "sipsak -s sip:probe@" +
                              options_.address + ":" + std::to_string(options_.port) +
                              " >/dev/null 2>&1";
    while (std::chrono::steady_clock::now() < end) {
        // sipsak exits 0 on a 200, 1 on another final answer (404 here): both mean
        // kamailio is up; 2 and 3 are errors and time-outs.
        const int status = run(probe);
        // A shell that could not be run, or a missing sipsak (status 127), fails this test too and
        // is tried again until the limit.
        if (WIFEXITED(status) && WEXITSTATUS(status) <= 1)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

std::string KamailioProcess::log() const {
    std::ifstream in(folder_ / "kamailio.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace halvero::test
