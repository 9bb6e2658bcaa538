// The chat and request windows on the program's own skin windows (real Qt widgets,
// offscreen): the transcript and send box are the skin's multi-line edits, the request
// window's combo and buttons drive its answer.
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include "app/windows/contacts_fixture.h"
#include "app/windows/online_request_wnd.h"
#include "platform/gui/skin_description.h"
#include "platform/gui/skin_window.h"

namespace wrenfoil_test {
namespace {

using namespace chat_ids;

class ChatSkinTest : public ContactsTest {
 public:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "chat_skin_test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  void SetUp() override {
    ContactsTest::SetUp();
    SignIn();
    ASSERT_TRUE(skin.Load(WRENFOIL_SKIN_FOLDER));
  }
  std::unique_ptr<SkinWindow> Window(int id) {
    const SkinWindowInfo* info = skin.FindWindow(id);
    return info ? std::make_unique<SkinWindow>(skin, *info) : nullptr;
  }
  // What a multi-line control shows, with the transcript's line breaks.
  static std::string Shown(QWidget* control) {
    std::string text = static_cast<QPlainTextEdit*>(control)->toPlainText().toStdString();
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  }

  static inline QApplication* app_ = nullptr;
  SkinDescription skin;
};

TEST_F(ChatSkinTest, TheSkinHasBothWindowsWithEveryControlTheirCodeUses) {
  const struct {
    int window;
    std::vector<int> controls;
  } cases[] = {
      {IDW_CHAT, {IDC_EDT_SENDMESSAGETEXT, IDC_EDT_RECVMESSAGETEXT, IDC_STA_TITLE, IDC_BTN_MIN, IDC_BTN_CLOSE}},
      {request_ids::IDW_ONLINEREQUEST,
       {request_ids::IDC_STA_INFO, request_ids::IDC_STA_SUBJECT, request_ids::IDC_CMB_GROUP,
        request_ids::IDC_BTN_ALLOW, request_ids::IDC_BTN_REJECT, request_ids::IDC_BTN_CLOSE}},
  };
  for (const auto& c : cases) {
    auto window = Window(c.window);
    ASSERT_TRUE(window) << c.window;
    for (int id : c.controls) EXPECT_TRUE(window->HasControl(id)) << c.window << " " << id;
  }
  auto chat = Window(IDW_CHAT);
  auto* transcript = qobject_cast<QPlainTextEdit*>(chat->ControlWidget(IDC_EDT_RECVMESSAGETEXT));
  auto* box = qobject_cast<QPlainTextEdit*>(chat->ControlWidget(IDC_EDT_SENDMESSAGETEXT));
  ASSERT_TRUE(transcript && box);
  EXPECT_TRUE(transcript->isReadOnly());
  EXPECT_FALSE(box->isReadOnly());
}

// Typed into the real send box and sent with Enter: the text goes out, the box is left
// empty (no line break carried over), and the transcript control shows exactly the
// transcript, grown piece by piece and set whole again after a cut.
TEST_F(ChatSkinTest, TheRealSendBoxAndTranscriptFollowTheChat) {
  auto window = std::make_unique<CChatWnd>(*frame, Window(IDW_CHAT));
  auto peer = std::make_shared<ContactItemData>();
  peer->name = "Ann";
  peer->sipUri = "sip:ann@h";
  window->SetPeer(peer);
  SkinWindow& ui = static_cast<SkinWindow&>(*window->surface());
  window->Show();
  QApplication::setActiveWindow(&ui);
  QCoreApplication::processEvents();
  ASSERT_EQ(ui.FocusedControl(), IDC_EDT_SENDMESSAGETEXT);
  QWidget* box = ui.ControlWidget(IDC_EDT_SENDMESSAGETEXT);
  QWidget* transcript = ui.ControlWidget(IDC_EDT_RECVMESSAGETEXT);

  core.calls.clear();
  // Typed as one key that writes it all (the test kit spells out ASCII keys only).
  QKeyEvent typed(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromUtf8("Grüße ✓"));
  QApplication::sendEvent(box, &typed);
  QTest::keyClick(box, Qt::Key_Return);
  EXPECT_EQ(ui.GetText(IDC_EDT_SENDMESSAGETEXT), "");
  QTest::keyClicks(box, "<b>x</b>");
  QTest::keyClick(box, Qt::Key_S, Qt::AltModifier);
  EXPECT_EQ(ui.GetText(IDC_EDT_SENDMESSAGETEXT), "");
  EXPECT_EQ(core.calls, (std::vector<std::string>{"sendPagerMessage(\"sip:ann@h\",\"Grüße ✓\")",
                                                  "sendPagerMessage(\"sip:ann@h\",\"<b>x</b>\")"}));
  window->OnMessageReceived("ann@h", "one\r\ntwo\rthree\nfour");
  EXPECT_EQ(Shown(transcript), window->Transcript());
  EXPECT_EQ(window->Transcript(),
            "alice said:\r\n  Grüße ✓\r\n  <b>x</b>\r\n\r\nAnn said:\r\n  one\r\n  two\r\n  three\r\n  four");

  // Past the bound the transcript is cut, and the control shows the cut text whole.
  const std::string hundredLines = [] {
    std::string body;
    for (int i = 0; i < 100; ++i) body += "line " + std::to_string(i) + "\n";
    return body + "end";
  }();
  for (int i = 0; i < 101; ++i) window->OnMessageReceived("ann@h", hundredLines);
  EXPECT_LE(window->TranscriptLines(), CChatWnd::kMaxTranscriptLines);
  EXPECT_EQ(Shown(transcript), window->Transcript());
  window->OnMessageReceived("ann@h", "last");
  EXPECT_EQ(Shown(transcript), window->Transcript());
  // The newest line is in view.
  const QScrollBar* bar = static_cast<QPlainTextEdit*>(transcript)->verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
}

// The peer goes offline while the real "too long" box (a nested loop, the box owned by
// the chat window) is open: the window leaves the frame's list at once but it and its
// widgets outlive the box (the address sanitizer sees any use after free).
TEST_F(ChatSkinTest, AnOfflineEventWhileTheRealTooLongBoxIsOpenIsClean) {
  auto owned = std::make_unique<CChatWnd>(*frame, Window(IDW_CHAT));
  CChatWnd* chat = owned.get();
  auto peer = std::make_shared<ContactItemData>();
  peer->name = "Ann";
  peer->sipUri = "sip:ann@h";
  chat->SetPeer(peer);
  frame->AddChatWindow(std::move(owned));
  SkinWindow& ui = static_cast<SkinWindow&>(*chat->surface());
  chat->Show();
  QApplication::setActiveWindow(&ui);
  QCoreApplication::processEvents();
  ui.SetText(IDC_EDT_SENDMESSAGETEXT, std::string(1025, 'a'));
  std::string boxText;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    boxText = box->text().toStdString();
    auto* offline = new SIPCallbackCommand();
    offline->eventType = SIP_EVENT_PRESENCE_OFFLINE;
    offline->setRemoteParty("ann@h");
    core.lastSink->onEvent(offline);
    poster.RunAll();
    EXPECT_EQ(frame->ChatWindowCount(), 0u);
    box->accept();
  });
  QTest::keyClick(ui.ControlWidget(IDC_EDT_SENDMESSAGETEXT), Qt::Key_Return);
  EXPECT_EQ(boxText, chat_text::kTooLong);
  EXPECT_FALSE(chat->Busy());
  EXPECT_FALSE(ui.isVisible());
  frame->DestroyChatWindows();  // the kept window goes now
}

// The request window from the skin, run modally: the groups are offered, the text from
// the peer is shown as plain text, and Allow gives the chosen group; Close rejects.
TEST_F(ChatSkinTest, TheRealRequestWindowOffersTheGroupsAndAnswers) {
  for (const bool allow : {true, false}) {
    SCOPED_TRACE(allow ? "allow" : "close");
    auto surface = Window(request_ids::IDW_ONLINEREQUEST);
    COnlineRequestWnd request(*surface);
    request.SetRequest("sip:<b>eve</b>@h", "Hi.");
    QTimer::singleShot(0, surface.get(), [&] {
      auto* combo = static_cast<QComboBox*>(surface->ControlWidget(request_ids::IDC_CMB_GROUP));
      EXPECT_EQ(combo->count(), 2);
      combo->setCurrentIndex(1);
      auto* info = static_cast<QLabel*>(surface->ControlWidget(request_ids::IDC_STA_INFO));
      EXPECT_EQ(info->textFormat(), Qt::PlainText);
      EXPECT_EQ(info->text().toStdString(), std::string("sip:<b>eve</b>@h") + request_text::kWants);
      QTest::mouseClick(surface->ControlWidget(allow ? request_ids::IDC_BTN_ALLOW : request_ids::IDC_BTN_CLOSE),
                        Qt::LeftButton);
    });
    const int result = request.DoModal({"Friends", "Work"});
    EXPECT_EQ(result, allow ? request_ids::kAllow : request_ids::kReject);
    EXPECT_EQ(request.GetGroup(), allow ? "Work" : "Friends");
  }
}

}  // namespace
}  // namespace wrenfoil_test
