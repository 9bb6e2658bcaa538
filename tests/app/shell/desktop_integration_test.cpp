// The desktop pieces of the start-up: the Exec quoting of desktop entries, and the
// single-instance lock with the hand-over of a sip: URL to the running copy.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLocalSocket>

#include "app/shell/desktop_entry.h"
#include "app/shell/single_instance.h"
#include "support/temp_dir.h"

namespace {

TEST(DesktopEntry, ProgramPathsStayOneQuotedArgument) {
  const struct {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/usr/bin/wrenfoil", R"("/usr/bin/wrenfoil")"},
      {"/opt/my apps/wrenfoil", R"("/opt/my apps/wrenfoil")"},
      {"/opt/a\"b/w", R"("/opt/a\\"b/w")"},
      {"/opt/$HOME/`x`/w", R"("/opt/\\$HOME/\\`x\\`/w")"},
      {"/opt/back\\slash/w", R"("/opt/back\\\\slash/w")"},
      {"/opt/100%/w", R"("/opt/100%%/w")"},
      {"/opt/new\nline/w", R"("/opt/newline/w")"},
  };
  for (const auto& c : cases) EXPECT_EQ(DesktopEntry::QuoteExecArgument(c.path), c.exec) << c.path;
}

TEST(SingleInstance, UrlValidation) {
  EXPECT_TRUE(IsSipUrl("sip:bob@example.org"));
  EXPECT_TRUE(IsSipUrl("SIP:bob@example.org"));
  EXPECT_FALSE(IsSipUrl("sip:"));
  EXPECT_FALSE(IsSipUrl("http://example.org"));
  EXPECT_FALSE(IsSipUrl("sip:bob\n@example.org"));
  EXPECT_FALSE(IsSipUrl("sip:" + std::string(SingleInstance::kMaxMessageBytes, 'a')));
}

TEST(SingleInstance, ASecondCopyIsRefusedAndHandsItsUrlToTheFirst) {
  static int argc = 1;
  static char name[] = "desktop_integration_test";
  static char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  halvero::test::TempDir root;
  const std::string rootPath = root.path() + "/";

  std::vector<std::string> received;
  SingleInstance first(rootPath);
  ASSERT_TRUE(first.Acquire([&](const std::string& url) { received.push_back(url); }));

  SingleInstance second(rootPath);
  EXPECT_FALSE(second.Acquire([](const std::string&) {}));
  ASSERT_TRUE(second.SendToRunning("sip:bob@example.org", 3000));
  // A peer that sends no URL, or too much, is dropped.
  ASSERT_TRUE(second.SendToRunning("rm -rf /", 3000));
  {
    QLocalSocket flood;
    flood.connectToServer(QString::fromStdString(SingleInstance::ServerName(rootPath)));
    ASSERT_TRUE(flood.waitForConnected(3000));
    flood.write(QByteArray(SingleInstance::kMaxMessageBytes * 4, 'a'));
    flood.waitForBytesWritten(3000);
    flood.disconnectFromServer();
  }
  ASSERT_TRUE(second.SendToRunning("sip:carol@example.org", 3000));

  QDeadlineTimer deadline(10000);
  while (received.size() < 2 && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(received, (std::vector<std::string>{"sip:bob@example.org", "sip:carol@example.org"}));

  // Another root is another copy.
  halvero::test::TempDir otherRoot;
  SingleInstance other(otherRoot.path() + "/");
  EXPECT_TRUE(other.Acquire([](const std::string&) {}));
}

}  // namespace
