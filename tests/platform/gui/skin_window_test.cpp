// The skinned window on real Qt widgets (offscreen): controls found by id, the widget
// operations of each kind, commands and timers reaching the listener, and close requests.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QClipboard>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include "platform/gui/skin_window.h"

namespace {

// Ids are resolved through this text, so the tests below use the bare numbers: 1 for the window
// and 10 to 17 for its controls.
constexpr char kIds[] =
    "#define IDW_TEST 1\n#define IDC_BTN 10\n#define IDC_CHK 11\n#define IDC_EDT 12\n#define IDC_CMB 13\n"
    "#define IDC_LST 14\n#define IDC_SLD 15\n#define IDC_STA 16\n#define IDC_PH 17\n";
constexpr char kUi[] =
    "[IDW_TEST]\nSize=200,100\n"
    "[IDW_TEST_0]\nId=IDC_BTN\nType=Button\nRect=0,0,50,20\nText=Go\n"
    "[IDW_TEST_1]\nId=IDC_CHK\nType=Check\nRect=0,20,50,20\n"
    "[IDW_TEST_2]\nId=IDC_EDT\nType=Password\nRect=0,40,50,20\n"
    "[IDW_TEST_3]\nId=IDC_CMB\nType=Combo\nRect=50,0,50,20\n"
    "[IDW_TEST_4]\nId=IDC_LST\nType=List\nRect=50,20,50,40\n"
    "[IDW_TEST_5]\nId=IDC_SLD\nType=Slider\nRect=100,0,50,20\n"
    "[IDW_TEST_6]\nId=IDC_STA\nType=Static\nRect=100,20,50,20\nText=hello\n"
    "[IDW_TEST_7]\nId=IDC_PH\nType=Placeholder\nRect=0,60,200,40\n";

// Writes all callbacks into one list of strings, so a test can check their order across kinds and,
// by comparing the whole list, that nothing else was reported.
struct Recorder : WidgetListener {
  std::vector<std::string> seen;
  bool allowClose = false;
  void OnCommand(int id) override { seen.push_back("command " + std::to_string(id)); }
  void OnSelectionChange(int id) override { seen.push_back("selection " + std::to_string(id)); }
  void OnTimer(int id) override { seen.push_back("timer " + std::to_string(id)); }
  void OnValueChange(int id) override { seen.push_back("value " + std::to_string(id)); }
  void OnItemMenu(int id, int index) override {
    seen.push_back("menu " + std::to_string(id) + " " + std::to_string(index));
  }
  void OnItemActivate(int id, int index) override {
    seen.push_back("activate " + std::to_string(id) + " " + std::to_string(index));
  }
  // Keys as "key <code> [shift] [keypad]"; digits are taken.
  bool OnKey(const KeyEvent& key) override {
    seen.push_back("key " + std::to_string(key.key) + (key.shift ? " shift" : "") + (key.keypad ? " keypad" : ""));
    return key.key >= '0' && key.key <= '9';
  }
  bool OnCloseRequest() override {
    seen.push_back("close");
    return allowClose;
  }
};

class SkinWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // QApplication keeps a reference to argc and uses argv for its whole life, so these are static
    // rather than plain locals of this function.
    static int argc = 1;
    static char name[] = "skin_window_test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  static void TearDownTestSuite() { delete app_; }
  // The window is the last member and so the first destroyed, while the recorder it reports to
  // still exists. The lookup of window 1 relies on the parsed text defining it.
  SkinWindowTest() {
    skin.Parse(kIds, kUi);
    window = std::make_unique<SkinWindow>(skin, *skin.FindWindow(1));
    window->SetListener(&recorder);
  }
  static QApplication* app_;
  SkinDescription skin;
  Recorder recorder;
  std::unique_ptr<SkinWindow> window;
};
QApplication* SkinWindowTest::app_ = nullptr;

TEST_F(SkinWindowTest, ControlsAreFoundByIdAndKeepTheirState) {
  for (int id = 10; id <= 17; ++id) EXPECT_TRUE(window->HasControl(id)) << id;
  EXPECT_FALSE(window->HasControl(99));
  EXPECT_EQ(window->GetText(99), "");  // a missing control is no failure

  EXPECT_EQ(window->GetText(16), "hello");
  // A registrar's reason phrase is shown as its text, not rendered as markup.
  window->SetText(16, "<b>Forbidden</b><img src=\"x\">");
  EXPECT_EQ(static_cast<QLabel*>(window->ControlWidget(16))->textFormat(), Qt::PlainText);
  window->SetText(16, "hello");
  window->SetText(12, "secret");
  EXPECT_EQ(window->GetText(12), "secret");
  window->SetCheck(11, true);
  EXPECT_TRUE(window->GetCheck(11));
  window->Enable(10, false);
  EXPECT_FALSE(window->ControlWidget(10)->isEnabled());
  window->Show(16, false);
  EXPECT_FALSE(window->IsShown(16));
  EXPECT_FALSE(window->IsShown(17));  // placeholders are hidden

  // An editable combo keeps what was typed while items are added.
  window->SetText(13, "typed");
  EXPECT_EQ(window->AddItem(13, "alice"), 0);
  EXPECT_EQ(window->AddItem(13, "bob"), 1);
  EXPECT_EQ(window->GetText(13), "typed");
  window->SetCurrentIndex(13, 1);
  EXPECT_EQ(window->GetText(13), "bob");
  EXPECT_EQ(window->ItemText(13, 5), "");
  window->ClearItems(13);
  EXPECT_EQ(window->ItemCount(13), 0);

  window->AddItem(14, "one");
  window->AddItem(14, "two");
  window->SetCurrentIndex(14, 1);
  EXPECT_EQ(window->CurrentIndex(14), 1);
  // The whole list is compared, so setting texts, the check mark and the combo's index above
  // reported nothing; of the two index changes only the list box's is announced.
  EXPECT_EQ(recorder.seen, std::vector<std::string>{"selection 14"});

  window->SetRange(15, 1, 5);
  window->SetValue(15, 9);
  EXPECT_EQ(window->Value(15), 5);
}

TEST_F(SkinWindowTest, KeysOfEveryControlReachTheListenerFirst) {
  window->show();
  auto* combo = static_cast<QComboBox*>(window->ControlWidget(13));
  QLineEdit* edit = combo->lineEdit();
  // Qt gives keyboard focus only within the active window, so the window is activated and the
  // events handled before the focus is read.
  QApplication::setActiveWindow(window.get());
  edit->setFocus();
  QCoreApplication::processEvents();
  QWidget* focus = QApplication::focusWidget();
  // An editable combo box may hold the focus itself on behalf of its line edit, so keys are sent
  // to whichever has it.
  ASSERT_TRUE(focus == edit || focus == combo);
  EXPECT_EQ(window->FocusedControl(), 13);  // the combo's own edit field counts as the combo

  // The @ is reported as 50, the digit 2, and so is taken. The star (42) is let through and lands
  // in the box, Backspace (8) removes it again, and the letter, reported as 65, leaves just a.
  QTest::keyClick(focus, Qt::Key_At, Qt::ShiftModifier, '@');  // Shift+2 on a US layout
  QTest::keyClick(focus, Qt::Key_Asterisk, Qt::KeypadModifier, '*');
  QTest::keyClick(focus, Qt::Key_Backspace);
  QTest::keyClick(focus, Qt::Key_A, Qt::NoModifier, 'a');
  // The Shift key itself comes first, as a key without a code.
  EXPECT_EQ(recorder.seen, (std::vector<std::string>{"key 0 shift", "key 50 shift", "key 42 keypad", "key 8", "key 65"}));
  EXPECT_EQ(edit->text(), "a");  // a key the listener took never reached the box
  recorder.seen.clear();

  // Keys the control ignores come back through its parents, but count once.
  window->ControlWidget(10)->setFocus();
  QCoreApplication::processEvents();
  ASSERT_EQ(QApplication::focusWidget(), window->ControlWidget(10));
  // F5 has no code and arrives as 0; a second entry would mean that a parent had reported the same
  // press again.
  QTest::keyClick(window->ControlWidget(10), Qt::Key_F5);
  EXPECT_EQ(recorder.seen, std::vector<std::string>{"key 0"});
  EXPECT_EQ(window->FocusedControl(), 10);

  QGuiApplication::clipboard()->setText("sip:bob@example.org");
  EXPECT_EQ(window->ClipboardText(), "sip:bob@example.org");
}

TEST_F(SkinWindowTest, SlidersReportUserMovesOnly) {
  window->SetRange(15, 0, 100);
  window->SetValue(15, 40);  // the window's own setting is not reported
  EXPECT_TRUE(recorder.seen.empty());
  auto* slider = static_cast<QSlider*>(window->ControlWidget(15));
  // Unlike setValue, triggerAction counts as a user's move, and the single step of 1 takes 40 to
  // 41.
  slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);  // a keyboard step
  EXPECT_EQ(recorder.seen, std::vector<std::string>{"value 15"});
  EXPECT_EQ(window->Value(15), 41);
}

TEST_F(SkinWindowTest, ButtonsAndTimersReachTheListener) {
  static_cast<QPushButton*>(window->ControlWidget(10))->click();
  EXPECT_EQ(recorder.seen, std::vector<std::string>{"command 10"});

  // Both calls use id 41. Were the first interval kept, the timer would come due only as the 5000
  // ms deadline below runs out.
  window->SetTimer(41, 5000);
  window->SetTimer(41, 1);  // the running timer is restarted with the new interval
  QDeadlineTimer deadline(5000);
  while (recorder.seen.size() < 2 && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  window->KillTimer(41);
  // At least two, as a 1 ms timer may fire more than once before it is killed; entry 0 is the
  // button's command.
  ASSERT_GE(recorder.seen.size(), 2u);
  EXPECT_EQ(recorder.seen[1], "timer 41");
}

TEST_F(SkinWindowTest, CloseAsksTheListenerAndModalRunsEndWithTheirResult) {
  window->show();
  window->close();
  EXPECT_TRUE(window->isVisible());  // the listener said no
  recorder.allowClose = true;
  window->close();
  EXPECT_FALSE(window->isVisible());

  // RunModal blocks, so the call that ends it is queued first and runs inside its event loop.
  QMetaObject::invokeMethod(window.get(), [this] { window->EndDialog(kIdOk); }, Qt::QueuedConnection);
  EXPECT_EQ(window->RunModal(), kIdOk);
  // The listener still allows closing here; a refusal would leave RunModal waiting. Closing
  // without a result counts as cancel.
  QMetaObject::invokeMethod(window.get(), [this] { window->close(); }, Qt::QueuedConnection);
  EXPECT_EQ(window->RunModal(), kIdCancel);
}

}  // namespace

// The list grows from plain to first, plain, then to first, plain, last, and then middle goes in
// at 1. Each insert returns the index it really got, so 99 comes back as 2.
TEST_F(SkinWindowTest, ListItemsGoInAtTheirIndexAndReportMenusAndDoubleClicks) {
  window->AddItem(14, "plain");
  EXPECT_EQ(window->InsertItem(14, 0, "first", "second line", "Missing.bmp"), 0);
  EXPECT_EQ(window->InsertItem(14, 99, "last", "x", ""), 2);  // past the end: appended
  EXPECT_EQ(window->InsertItem(14, 1, "middle", "y", ""), 1);
  EXPECT_EQ(window->InsertItem(99, 0, "nowhere", "", ""), -1);
  std::vector<std::string> texts;
  for (int i = 0; i < window->ItemCount(14); ++i) texts.push_back(window->ItemText(14, i));
  EXPECT_EQ(texts, (std::vector<std::string>{"first", "middle", "plain", "last"}));
  window->RemoveItem(14, 1);
  window->RemoveItem(14, 7);  // out of range: nothing
  EXPECT_EQ(window->ItemCount(14), 3);
  EXPECT_EQ(window->ItemText(14, 1), "plain");

  auto* list = qobject_cast<QListWidget*>(window->ControlWidget(14));
  ASSERT_TRUE(list);
  window->resize(200, 300);
  list->setGeometry(0, 0, 200, 300);  // every item in sight, and room below them
  window->show();
  // A right click on the second item selects it before the listener hears of it.
  const QPoint onSecond = list->visualItemRect(list->item(1)).center();
  // The signal is emitted directly, as Qt would on a right click. On an item the listener gets its
  // index; the bottom line of the viewport, below the items, gives -1.
  emit list->customContextMenuRequested(onSecond);
  EXPECT_EQ(window->CurrentIndex(14), 1);
  emit list->customContextMenuRequested(QPoint(5, list->viewport()->height() - 1));
  // Qt's item views accept a double click only on the item last pressed, so a full click and a
  // press on the same spot come first.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, onSecond);
  QTest::mousePress(list->viewport(), Qt::LeftButton, {}, onSecond);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, onSecond);
  QDeadlineTimer deadline(5000);
  // The activation may come through the event loop, so events are handled until it is the latest
  // entry or the deadline passes.
  while (recorder.seen.empty() || recorder.seen.back().rfind("activate", 0) != 0) {
    if (deadline.hasExpired()) break;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  std::vector<std::string> menus;
  // Selection reports are left out, since the clicks may add some; the comparison then also shows
  // that one double click activates just once.
  for (const auto& s : recorder.seen)
    if (s.rfind("menu", 0) == 0 || s.rfind("activate", 0) == 0) menus.push_back(s);
  EXPECT_EQ(menus, (std::vector<std::string>{"menu 14 1", "menu 14 -1", "activate 14 1"}));
}
