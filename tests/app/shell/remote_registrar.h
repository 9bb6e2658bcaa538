#pragma once
// A second host for the real program's tests: a network namespace of the test's own,
// joined to the program's private network by a veth pair, with a kamailio registrar in
// it. Our default route points at it, so the program picks the address a desktop would
// pick towards its server; other peers (baresip) may run beside the registrar.

#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/shell/program_harness.h"
#include "support/peer_namespace.h"

namespace wrenfoil_program {

class RemoteRegistrar {
 public:
  static constexpr int kPort = 5060;

  explicit RemoteRegistrar(const std::string& folder) : folder_(folder) {
    // Our default route is changed below: only inside the private namespace the test's
    // wrapper made, never on the machine's own network.
    if (!std::getenv("WRENFOIL_PRIVATE_NETWORK")) return;
    fs::create_directories(folder_);
    host_.emplace("wrenfoil");
    if (!host_->available()) return;
    address_ = host_->peerAddress();
    up_ = Run("ip", {"route", "replace", "default", "via", QString::fromStdString(address_)}).has_value();
  }
  ~RemoteRegistrar() { Stop(); }

  bool up() const { return up_; }
  // The registrar's address, and the network namespace it runs in.
  const std::string& address() const { return address_; }
  std::string namespaceName() const { return host_ ? host_->name() : std::string(); }

  // Starts kamailio, which accepts every REGISTER (at least 1 s) and passes other
  // requests on to the user they name when that user is registered (messages and
  // presence subscriptions between its users); true once it listens.
  bool Start() {
    std::ofstream(folder_ + "/kamailio.cfg")
        << "#!KAMAILIO\n"
           "debug=2\nlog_stderror=yes\nchildren=1\n"
           "listen=udp:" << address() << ":" << kPort << "\n"
        << "mpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\n"
           "loadmodule \"pv.so\"\nloadmodule \"xlog.so\"\nloadmodule \"sl.so\"\nloadmodule \"tm.so\"\nloadmodule \"usrloc.so\"\nloadmodule \"registrar.so\"\n"
           "modparam(\"registrar\", \"min_expires\", 1)\n"
           "request_route {\n"
           // Each request in the log, for a failing test's message.
           "  xlog(\"L_ERR\", \"request $rm $ru from $fu at $si:$sp, expires $hdr(Expires), contact $hdr(Contact)\\n\");\n"
           "  if (method == \"REGISTER\") { save(\"location\"); exit; }\n"
           "  if (!lookup(\"location\")) { sl_send_reply(\"404\", \"Not Here\"); exit; }\n"
           "  t_relay();\n"
           "}\n";
    const QString folder = QString::fromStdString(folder_);
    kamailio_.setProcessChannelMode(QProcess::MergedChannels);
    // A restart adds to the log of the run before.
    kamailio_.setStandardOutputFile(folder + "/kamailio.log", QIODevice::Append);
    kamailio_.start("ip", {"netns", "exec", QString::fromStdString(namespaceName()), "kamailio", "-f",
                           folder + "/kamailio.cfg", "-DD", "-E", "-Y", folder, "-P", folder + "/kamailio.pid", "-w",
                           folder, "-m", "16", "-M", "4"});
    if (!kamailio_.waitForStarted(5000)) return false;
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
      const auto sockets = Run("ip", {"netns", "exec", QString::fromStdString(namespaceName()), "ss", "-Hlun",
                                      "sport = :" + QString::number(kPort)});
      if (sockets && !sockets->empty()) return true;
      if (kamailio_.state() == QProcess::NotRunning) return false;
      QThread::msleep(100);
    }
    return false;
  }
  void Stop() {
    if (kamailio_.state() == QProcess::NotRunning) return;
    kamailio_.terminate();
    if (!kamailio_.waitForFinished(5000)) {
      kamailio_.kill();
      kamailio_.waitForFinished(5000);
    }
  }
  // What kamailio logged, for failure messages.
  std::string output() const {
    std::ifstream in(folder_ + "/kamailio.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

 private:
  std::string folder_, address_;
  std::optional<halvero::test::PeerNamespace> host_;
  bool up_ = false;
  QProcess kamailio_;
};

}  // namespace wrenfoil_program
