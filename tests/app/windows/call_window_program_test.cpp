// The call window in the real program on an X server of its own (under xvfb-run, in a
// network namespace of the test's own), driven by clicks and keys through the X server
// (xdotool): calls out to sipp callees that are busy, ring until we hang up, or answer;
// calls in from a sipp caller answered with the dial button or refused by do not
// disturb. Screenshots are saved in the build folder.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <unistd.h>

#include <set>

#include "app/shell/program_harness.h"
#include "core/sip/sipp_process.h"

namespace {

using namespace wrenfoil_program;
using halvero::test::SippProcess;

constexpr int kWaitMs = 15000;

// Places on the skin, relative to the main window: the call tab's button, and the call
// window's own controls (the call window sits at the main window's task area, 8,140).
struct Point {
  int x, y;
};
constexpr Point kCallTab{160, 117};
constexpr Point kTaskArea{8, 140};
constexpr Point kNumberBox{116, 117};
constexpr Point kDialButton{255, 154};
constexpr Point kHangUpButton{255, 192};
constexpr Point kDndBox{110, 309};

// The UDP ports the program's sockets are bound to (its own network namespace's table).
std::set<int> UdpPortsOf(qint64 pid) {
  std::set<std::string> inodes;
  const QDir fds(QString("/proc/%1/fd").arg(pid));
  for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)) {
    const std::string target = QFile::symLinkTarget(fds.filePath(fd)).toStdString();
    if (target.rfind("socket:[", 0) != std::string::npos || target.find("socket:[") != std::string::npos)
      inodes.insert(target.substr(target.find('[') + 1, target.find(']') - target.find('[') - 1));
  }
  std::set<int> ports;
  QFile table(QString("/proc/%1/net/udp").arg(pid));
  if (!table.open(QIODevice::ReadOnly)) return ports;
  table.readLine();  // header
  while (!table.atEnd()) {
    const QStringList fields = QString(table.readLine()).simplified().split(' ');
    if (fields.size() < 10 || !inodes.count(fields[9].toStdString())) continue;
    ports.insert(fields[1].section(':', 1).toInt(nullptr, 16));
  }
  return ports;
}

class CallWindowProgram : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (IsSkipped()) return;
    if (!Installed("sipp")) GTEST_SKIP() << "sipp is not installed";
    registrarPort = halvero::test::freeUdpPort();
    registrar = std::make_unique<SippProcess>("register_forever.xml", registrarPort);
    StoreAccount("127.0.0.1", registrarPort, 300);
    wrenfoil = std::make_unique<Program>(home.path());
    ASSERT_TRUE(wrenfoil->WaitForLog("status: alice\n", 20000)) << wrenfoil->log();
    main = wrenfoil->WaitForWindow("Wrenfoil");
    ASSERT_NE(main, 0u) << wrenfoil->log();
    Click(kCallTab, false);
  }
  void TearDown() override {
    if (wrenfoil) EXPECT_EQ(wrenfoil->log().find("Sanitizer"), std::string::npos) << wrenfoil->log();
  }

  void Click(Point p, bool inCallWindow = true) {
    wrenfoil_program::Click(main, p.x + (inCallWindow ? kTaskArea.x : 0), p.y + (inCallWindow ? kTaskArea.y : 0));
  }
  // Typed into the emptied number box (the hang-up button empties it while the line is
  // idle), then Enter.
  void TypeNumberAndEnter(const std::string& number) {
    Click(kHangUpButton);
    Click(kNumberBox);
    Type(number);
    Keys({"Return"});
  }
  bool Logged(const std::string& text, std::size_t from) { return wrenfoil->WaitForLog(text, kWaitMs, from); }
  std::string Why(SippProcess& peer) { return wrenfoil->log() + "\n--- sipp:\n" + peer.output(); }

  int registrarPort = 0;
  std::unique_ptr<SippProcess> registrar;
  std::unique_ptr<Program> wrenfoil;
  unsigned long main = 0;  // the main window
};

TEST_F(CallWindowProgram, CallsOutToABusyARingingAndAnAnsweringCallee) {
  {
    SCOPED_TRACE("busy");
    const int port = halvero::test::freeUdpPort();
    SippProcess callee("calls_uas_busy.xml", port);
    const std::size_t mark = wrenfoil->LogSize();
    TypeNumberAndEnter("sip:bob@127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(Logged("line 1: Calling...", mark)) << Why(callee);
    ASSERT_TRUE(Logged("line 1: Busy Here 486", mark)) << Why(callee);
    EXPECT_EQ(callee.wait(), 0) << callee.output();
    Screenshot(main, "call_window_busy.png");
  }
  {
    SCOPED_TRACE("never answered, hung up");
    const int port = halvero::test::freeUdpPort();
    SippProcess callee("calls_uas_ring.xml", port);
    const std::size_t mark = wrenfoil->LogSize();
    TypeNumberAndEnter("sip:carol@127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(Logged("line 1: Ringing...", mark)) << Why(callee);
    Screenshot(main, "call_window_ringing_out.png");
    Click(kHangUpButton);
    ASSERT_TRUE(Logged("line 1: Hung up", mark)) << Why(callee);
    EXPECT_EQ(callee.wait(), 0) << callee.output();  // it saw our CANCEL
  }
  {
    // The peer answers: the call is established until we hang up with BYE.
    SCOPED_TRACE("answered and hung up");
    const int port = halvero::test::freeUdpPort();
    SippProcess callee("calls_uas_answer.xml", port);
    const std::size_t mark = wrenfoil->LogSize();
    TypeNumberAndEnter("sip:dave@127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(Logged("line 1: Call established", mark)) << Why(callee);
    Screenshot(main, "call_window_established.png");
    Click(kHangUpButton);
    ASSERT_TRUE(Logged("line 1: Hung up", mark)) << Why(callee);
    EXPECT_EQ(callee.wait(), 0) << Why(callee);  // 200, our ACK and our BYE
  }
}

TEST_F(CallWindowProgram, CallsInAnsweredByTheDialButtonAndRefusedByDoNotDisturb) {
  std::set<int> ports;
  QDeadlineTimer deadline(kWaitMs);
  do {
    for (int port : UdpPortsOf(wrenfoil->process().processId()))
      if (port >= 3000 && port <= 6999) ports.insert(port);
  } while (ports.empty() && !deadline.hasExpired() && (QThread::msleep(50), true));
  ASSERT_EQ(ports.size(), 1u) << "the program's SIP port";
  const std::string us = "127.0.0.1:" + std::to_string(*ports.begin());
  {
    SCOPED_TRACE("answered");
    const std::size_t mark = wrenfoil->LogSize();
    SippProcess caller("calls_uac_answered.xml", halvero::test::freeUdpPort(), {us});
    ASSERT_TRUE(Logged("line 1: Incoming call on line 1: ", mark)) << Why(caller);
    Screenshot(main, "call_window_incoming.png");
    Click(kDialButton);
    ASSERT_TRUE(Logged("line 1: Call established", mark)) << Why(caller);
    // The caller hangs up after a moment.
    ASSERT_TRUE(Logged("line 1: Hang up", mark)) << Why(caller);
    EXPECT_EQ(caller.wait(), 0) << Why(caller);
  }
  {
    SCOPED_TRACE("do not disturb");
    Click(kDndBox);
    const std::size_t mark = wrenfoil->LogSize();
    SippProcess caller("calls_uac_rejected.xml", halvero::test::freeUdpPort(), {us});
    ASSERT_TRUE(Logged("line 1: Rejected call by Do Not Disturb", mark)) << Why(caller);
    EXPECT_EQ(caller.wait(), 0) << Why(caller);  // 486
    Screenshot(main, "call_window_do_not_disturb.png");
  }
}

}  // namespace
