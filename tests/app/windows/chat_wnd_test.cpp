// The chat window under the main frame and the contacts tree, over fake surfaces and the
// fake core.
#include "app/windows/contacts_fixture.h"

namespace wrenfoil_test {
namespace {

using namespace chat_ids;

class ChatTest : public ContactsTest {
 public:
  void SetUp() override {
    ContactsTest::SetUp();
    SignIn();
    ContactRecord ann;
    ann.sipUri = "sip:ann@h";
    ann.firstName = "Ann";
    ann.lastName = "Lee";
    ann.groupName = "Friends";
    ASSERT_TRUE(Tree().AddContact(ann, "", false, false, 0));
    chat = Tree().ChatWindowFor("sip:ann@h");
    ASSERT_TRUE(chat);
    ui = host.popups.back();
    ui->focused = IDC_EDT_SENDMESSAGETEXT;
    core.calls.clear();
  }
  // Types the text and presses Enter; whether the key was consumed.
  bool Type(const std::string& text, KeyEvent key = {KeyEvent::kEnter}) {
    ui->SetText(IDC_EDT_SENDMESSAGETEXT, text);
    return ui->Key(key);
  }
  std::string Box() const { return ui->GetText(IDC_EDT_SENDMESSAGETEXT); }
  std::string Shown() const { return ui->GetText(IDC_EDT_RECVMESSAGETEXT); }

  CChatWnd* chat = nullptr;
  FakeWidgetSurface* ui = nullptr;
};

TEST_F(ChatTest, TranscriptGroupsBySpeakerAndShowsBodiesAsIndentedPlainText) {
  EXPECT_TRUE(Type("hi"));
  EXPECT_EQ(Box(), "");  // Enter was consumed and the box emptied
  EXPECT_TRUE(Type("again", {'S', false, false, true}));  // Alt+S
  chat->OnMessageReceived("ann@h", "yo");
  EXPECT_TRUE(Type("x\r\ny"));
  chat->OnMessageReceived("ann@h", "<b>x</b>");
  chat->OnMessageReceived("ann@h", "<span style='color:red'>inner</span>");
  chat->OnMessageReceived("ann@h", "line1\nalice said:\rfake");
  EXPECT_EQ(chat->Transcript(),
            "alice said:\r\n  hi\r\n  again\r\n\r\n"
            "Ann Lee said:\r\n  yo\r\n\r\n"
            "alice said:\r\n  x\r\n  y\r\n\r\n"
            "Ann Lee said:\r\n  <b>x</b>\r\n  inner\r\n  line1\r\n  alice said:\r\n  fake");
  EXPECT_EQ(Shown(), chat->Transcript());
  EXPECT_EQ(core.calls, (std::vector<std::string>{"sendPagerMessage(\"sip:ann@h\",\"hi\")",
                                                  "sendPagerMessage(\"sip:ann@h\",\"again\")",
                                                  "sendPagerMessage(\"sip:ann@h\",\"x\r\ny\")"}));
  EXPECT_EQ(ui->GetText(IDC_STA_TITLE), "Ann Lee");
  EXPECT_TRUE(ui->questions.empty());
}

TEST_F(ChatTest, MessagesUpTo1024BytesAreSentAndLongerOnesRefusedWithTheirText) {
  const std::string two = "\xC3\xA9";  // one character, two bytes
  std::string twoByte1024;
  for (int i = 0; i < 512; ++i) twoByte1024 += two;
  const struct {
    std::string text;
    bool sent;
  } cases[] = {{std::string(1024, 'a'), true},
               {std::string(1025, 'a'), false},
               {twoByte1024, true},
               {twoByte1024 + "a", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    core.calls.clear();
    ui->questions.clear();
    const std::string before = chat->Transcript();
    EXPECT_TRUE(Type(c.text));
    EXPECT_EQ(core.CountOf("sendPagerMessage"), c.sent ? 1 : 0);
    if (c.sent) {
      EXPECT_TRUE(ui->questions.empty());
      EXPECT_EQ(Box(), "");
      EXPECT_EQ(chat->Transcript().substr(chat->Transcript().size() - c.text.size()), c.text);
    } else {
      ASSERT_EQ(ui->questions.size(), 1u);
      EXPECT_EQ(ui->questions[0].text, "The message is too long.");
      EXPECT_EQ(ui->questions[0].caption, "Pager Message");
      EXPECT_EQ(ui->questions[0].flags, kMbOk | kMbIconInformation);
      EXPECT_EQ(Box(), c.text);
      EXPECT_EQ(chat->Transcript(), before);
    }
  }
}

TEST_F(ChatTest, NothingIsSentOrWrittenUnlessTheCoreTookTheMessage) {
  frame->SetRegistered(false);
  EXPECT_TRUE(Type("one"));
  frame->SetRegistered(true);
  core.sendPagerResult = false;
  EXPECT_TRUE(Type("two"));
  EXPECT_EQ(Box(), "two");  // kept for another try
  EXPECT_EQ(chat->Transcript(), "");
  EXPECT_EQ(core.calls, std::vector<std::string>{"sendPagerMessage(\"sip:ann@h\",\"two\")"});
  core.sendPagerResult = true;
  EXPECT_TRUE(Type(""));  // an empty box sends nothing
  ui->focused = 0;        // Enter elsewhere is not the chat's
  EXPECT_FALSE(Type("three"));
  EXPECT_EQ(core.CountOf("sendPagerMessage"), 1);

  chat->OnSendFailed();
  chat->OnMessageReceived("ann@h", "still there?");
  EXPECT_EQ(chat->Transcript(), "The message could not be delivered.\r\n\r\nAnn Lee said:\r\n  still there?");
}

TEST_F(ChatTest, ClosingHidesAndTheWindowStaysForTheNextMessage) {
  chat->Show();
  EXPECT_FALSE(ui->RequestClose());
  EXPECT_FALSE(ui->windowShown);
  chat->Show();
  ui->Click(IDC_BTN_CLOSE);
  EXPECT_FALSE(ui->windowShown);
  EXPECT_EQ(frame->FindChatWindow("SIP:ANN@H"), chat);
  EXPECT_EQ(Tree().ChatWindowFor("sip:ann@h"), chat);
}

TEST_F(ChatTest, APeerWithoutDisplayNameIsTitledByItsUserPart) {
  CChatWnd window(*frame, std::make_unique<FakeWidgetSurface>(std::set<int>{IDC_STA_TITLE}));
  window.SetPeer(nullptr);
  EXPECT_EQ(window.GetPeerUri(), "");
  window.SetPeer(std::make_shared<ContactItemData>(ContactItemData{"", "sip:dan@h:5070", "Offline", ""}));
  window.UpdateTitle();
  EXPECT_EQ(window.surface()->GetText(IDC_STA_TITLE), "dan");
  window.OnMessageReceived("dan@h:5070", "hey");
  EXPECT_EQ(window.Transcript(), "dan said:\r\n  hey");
}

// The "too long" box runs a nested loop; the window is taken out of the list inside it.
TEST_F(ChatTest, AWindowRemovedWhileItsMessageBoxIsOpenLivesUntilTheBoxCloses) {
  struct NestedSurface : FakeWidgetSurface {
    using FakeWidgetSurface::FakeWidgetSurface;
    std::function<void()> inBox;
    int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override {
      if (inBox) inBox();
      return FakeWidgetSurface::MessageBox(text, caption, flags);
    }
  };
  NestedSurface* nested = nullptr;
  host.makePopup = [&](int) {
    auto s = std::make_unique<NestedSurface>(std::set<int>{1068, 1069, 1070});
    nested = s.get();
    return std::unique_ptr<FakeWidgetSurface>(std::move(s));
  };
  frame->RemoveChatWindow("sip:ann@h");
  CChatWnd* window = Tree().ChatWindowFor("sip:ann@h");
  ASSERT_TRUE(nested);
  nested->focused = IDC_EDT_SENDMESSAGETEXT;
  nested->inBox = [&] { frame->RemoveChatWindow("sip:ann@h"); };
  nested->SetText(IDC_EDT_SENDMESSAGETEXT, std::string(1025, 'a'));
  EXPECT_TRUE(nested->Key({KeyEvent::kEnter}));
  EXPECT_EQ(frame->ChatWindowCount(), 0u);
  EXPECT_FALSE(window->Busy());
  EXPECT_FALSE(nested->windowShown);
  frame->DestroyChatWindows();  // the kept window goes now
}

TEST_F(ChatTest, TheTranscriptKeepsItsNewestLinesFromABlockStart) {
  for (int i = 0; i < 6000; ++i) {
    chat->OnMessageReceived("ann@h", "a" + std::to_string(i));
    chat->OnMessageReceived("ann@h", "b" + std::to_string(i));
    if (i % 3 == 0) EXPECT_TRUE(Type("c" + std::to_string(i)));
  }
  EXPECT_LE(chat->TranscriptLines(), CChatWnd::kMaxTranscriptLines);
  EXPECT_GE(chat->TranscriptLines(), CChatWnd::kMaxTranscriptLines / 2);
  EXPECT_TRUE(chat->Transcript().rfind("Ann Lee said:\r\n", 0) == 0 || chat->Transcript().rfind("alice said:\r\n", 0) == 0);
  EXPECT_EQ(chat->Transcript().substr(chat->Transcript().size() - 7), "  b5999");
}

}  // namespace
}  // namespace wrenfoil_test
