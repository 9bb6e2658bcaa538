#include "kamailio_process.h"

#include "sipp_process.h"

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

// A CA and a server certificate for the registrar's address or name, made with the
// openssl command-line tool.
bool makeCertificates(const TempDir& folder, const std::string& address, const std::string& name) {
    const std::string dir = folder.path();
    const std::string quiet = " >/dev/null 2>&1";
    return run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Halvero Kamailio CA'"
               " -keyout " + dir + "/ca.key -out " + dir + "/ca.pem" + quiet) == 0 &&
           run("openssl req -newkey rsa:2048 -nodes -subj '/CN=registrar' -keyout " + dir +
               "/server.key -out " + dir + "/server.csr" + quiet) == 0 &&
           run("printf 'subjectAltName=" + (name.empty() ? "IP:" + address : "DNS:" + name) +
               "\\n' > " + dir + "/san.ext") == 0 &&
           run("openssl x509 -req -days 2 -in " + dir + "/server.csr -CA " + dir +
               "/ca.pem -CAkey " + dir + "/ca.key -CAcreateserial -extfile " + dir +
               "/san.ext -out " + dir + "/server.pem" + quiet) == 0;
}

}  // namespace

bool KamailioProcess::installed() {
    return access("/usr/sbin/kamailio", X_OK) == 0 && access("/usr/bin/sipsak", X_OK) == 0;
}

KamailioProcess::KamailioProcess(const Options& options) : options_(options) {
    const std::string dir = folder_.path();
    std::vector<std::string> args = {"/usr/sbin/kamailio", "-f", std::string(HALVERO_KAMAILIO_CONFIG) + "/registrar.cfg",
                                     "-DD", "-E", "-Y", dir, "-w", dir, "-m", "32", "-M", "4",
                                     "-A", "EXPIRES=" + std::to_string(options.grantedSec),
                                     "-l", "udp:" + options.address + ":" + std::to_string(options.port),
                                     "-l", "tcp:" + options.address + ":" + std::to_string(options.port)};
    if (options.tlsPort != 0) {
        if (!makeCertificates(folder_, options.address, options.tlsName))
            return;
        std::ifstream in(std::string(HALVERO_KAMAILIO_CONFIG) + "/tls.cfg.in");
        std::stringstream text;
        text << in.rdbuf();
        std::string config = text.str();
        for (size_t at; (at = config.find("@DIR@")) != std::string::npos;)
            config.replace(at, 5, dir);
        std::ofstream(folder_ / "tls.cfg") << config;
        args.insert(args.end(), {"-A", "WITH_TLS", "-A", "TLS_CFG=\"" + (folder_ / "tls.cfg") + "\"",
                                 "-l", "tls:" + options.address + ":" + std::to_string(options.tlsPort)});
    }
    if (!options.netns.empty()) args.insert(args.begin(), {"ip", "netns", "exec", options.netns});
    const std::string out = folder_ / "kamailio.log";
    pid_ = spawnLogged(std::move(args), dir, out);
}

KamailioProcess::~KamailioProcess() {
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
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
