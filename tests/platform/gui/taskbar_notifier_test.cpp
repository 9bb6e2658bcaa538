// Pop-up notices: plain text, a few at once, each gone by itself.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>

#include "platform/gui/taskbar_notifier.h"

namespace {

// Gives some visible notice, found by its object name among the top-level windows, or null. Which
// one is not fixed, so the test gives all of them the same text.
QWidget* FindNotice() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "CTaskbarNotifier" && w->isVisible()) return w;
  return nullptr;
}

TEST(TaskbarNotifierTest, NoticesAreCappedShowPlainTextAndGoByThemselves) {
  int argc = 1;
  char name[] = "taskbar_notifier_test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);

  // The notices fill the limit exactly; the next one is refused and leaves the count as it was.
  for (int i = 0; i < CTaskbarNotifier::kMaxShown; ++i)
    EXPECT_TRUE(CTaskbarNotifier::Notify("<b>sip:ann@h</b> is offline.", 1, 50, 1));
  EXPECT_FALSE(CTaskbarNotifier::Notify("one too many", 1, 50, 1));
  EXPECT_EQ(CTaskbarNotifier::ShownCount(), CTaskbarNotifier::kMaxShown);

  QWidget* notice = FindNotice();
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE((notice->windowFlags() & Qt::Tool) == Qt::Tool);
  const auto* label = notice->findChild<QLabel*>();
  ASSERT_TRUE(label);
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_EQ(label->text().toStdString(), "<b>sip:ann@h</b> is offline.");

  QElapsedTimer waited;
  waited.start();
  // processEvents alone does not deliver deferred deletes outside a running event loop, so they
  // are sent by hand; without that, a notice closed through deleteLater would not be destroyed
  // here. Ten seconds bounds the wait.
  while (CTaskbarNotifier::ShownCount() > 0 && waited.elapsed() < 10000) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  EXPECT_EQ(CTaskbarNotifier::ShownCount(), 0);
}

}  // namespace
