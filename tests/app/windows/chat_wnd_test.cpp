// The chat window under the main frame and the contacts tree, over fake surfaces and the
// fake core.
#include "app/windows/contacts_fixture.h"
#include "app/windows/online_request_wnd.h"

namespace wrenfoil_test {
namespace {

using namespace chat_ids;

// Each test starts signed in as alice, with Ann Lee stored as a contact in Friends and her chat
// window already made. The tests drive the fake surface, or send core events through Deliver, then
// look at the transcript, the fake core's call list and the store. The pointers chat and ui own
// nothing: once a test closes Ann's chat, it must not go on using them.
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
    // The surface made last is the one behind the chat just opened, so this has to be read before
    // anything else opens a popup.
    ui = host.popups.back();
    ui->focused = IDC_EDT_SENDMESSAGETEXT;
    // Signing in and adding Ann may have called the core. Clearing the list lets tests compare
    // core.calls as a whole.
    core.calls.clear();
  }
  // Types the text and presses Enter; whether the key was consumed.
  bool Type(const std::string& text, KeyEvent key = {KeyEvent::kEnter}) {
    // SetText replaces what the box held, so text kept from a refused message does not leak into
    // the next one.
    ui->SetText(IDC_EDT_SENDMESSAGETEXT, text);
    return ui->Key(key);
  }
  // A core event through the engine's sink and the frame's routing.
  void Deliver(int type, const std::string& party, const std::string& text = "", int id = 0,
               const std::string& body = "", const std::string& local = "") {
    auto* record = new SIPCallbackCommand();
    record->eventType = type;
    record->setRemoteParty(party.c_str());
    record->setLocalParty(local.c_str());
    // The one text serves as both status and subject: a presence event is read for its status
    // ("Away"), a subscription request for its subject.
    record->setStatusText(text.c_str());
    record->setSubject(text.c_str());
    if (!body.empty()) record->setMessageBody(body.c_str());
    record->subscriptionId = id;
    // The sink is looked up at each call, so after a SignOut and SignIn the event goes in through
    // the newer engine's sink. The record is handed over and not deleted here.
    core.lastSink->onEvent(record);
    // The event's work is posted rather than done inside onEvent. Running the queue here means its
    // effects can be checked as soon as Deliver returns.
    poster.RunAll();
  }
  std::string Box() const { return ui->GetText(IDC_EDT_SENDMESSAGETEXT); }
  std::string ShownText() const { return ui->GetText(IDC_EDT_RECVMESSAGETEXT); }

  CChatWnd* chat = nullptr;
  FakeWidgetSurface* ui = nullptr;
};

// A heading is written when the speaker changes, blocks are parted by a blank line, and each body
// line is indented by two spaces. CRLF, a lone LF and a lone CR all break a line. The indent keeps
// a peer from forging a heading: "line1\nalice said:\rfake" gives three indented lines under Ann's
// name. The b tags stay as text, while the span wrapper is dropped and its "inner" kept.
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
  EXPECT_EQ(ShownText(), chat->Transcript());
  // The core gets the text as typed, CRLF included; splitting and indenting are done for the
  // transcript alone.
  EXPECT_EQ(core.calls, (std::vector<std::string>{"sendPagerMessage(\"sip:ann@h\",\"hi\")",
                                                  "sendPagerMessage(\"sip:ann@h\",\"again\")",
                                                  "sendPagerMessage(\"sip:ann@h\",\"x\r\ny\")"}));
  EXPECT_EQ(ui->GetText(IDC_STA_TITLE), "Ann Lee");
  EXPECT_TRUE(ui->questions.empty());
}

// The limit counts bytes, not characters: 512 two-byte characters make 1024 bytes and are sent,
// while one more "a" makes 1025 bytes in 513 characters and is refused. A refusal leaves the text
// in the box to be shortened and writes nothing to the transcript.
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
    // The fake surface collects its questions across cases, so they are cleared for the count of
    // one below to hold.
    ui->questions.clear();
    const std::string before = chat->Transcript();
    EXPECT_TRUE(Type(c.text));
    EXPECT_EQ(core.CountOf("sendPagerMessage"), c.sent ? 1 : 0);
    if (c.sent) {
      EXPECT_TRUE(ui->questions.empty());
      EXPECT_EQ(Box(), "");
      // The message is the transcript's last line and nothing follows it, so the transcript's tail
      // of the same length must equal the text.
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

// Sending can stop at several points: when not registered, the core is not even asked ("one" is
// missing from the calls); when the core returns false, the box keeps its text; an empty box makes
// no call. In these cases Enter is still consumed, which the true result of Type shows.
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
  // The one call is still the refused "two", so neither the empty box nor "three" reached the
  // core.
  EXPECT_EQ(core.CountOf("sendPagerMessage"), 1);

  // The notice belongs to no speaker: it stands without heading or indent, and the next message
  // opens a new block with its own heading.
  chat->OnSendFailed();
  chat->OnMessageReceived("ann@h", "still there?");
  EXPECT_EQ(chat->Transcript(), "The message could not be delivered.\r\n\r\nAnn Lee said:\r\n  still there?");
}

TEST_F(ChatTest, ClosingHidesAndTheWindowStaysForTheNextMessage) {
  chat->Show();
  // False means the close request is not granted: the window hides itself and stays in the frame's
  // list, so its transcript survives.
  EXPECT_FALSE(ui->RequestClose());
  EXPECT_FALSE(ui->windowShown);
  chat->Show();
  ui->Click(IDC_BTN_CLOSE);
  EXPECT_FALSE(ui->windowShown);
  // The lookup ignores letter case, so another spelling of the same address finds the same window.
  EXPECT_EQ(frame->FindChatWindow("SIP:ANN@H"), chat);
  EXPECT_EQ(Tree().ChatWindowFor("sip:ann@h"), chat);
}

TEST_F(ChatTest, APeerWithoutDisplayNameIsTitledByItsUserPart) {
  // This window is not in the frame's list, and its surface has a title control but no transcript
  // control. The transcript checked below therefore comes from the window's own copy, not from a
  // control.
  CChatWnd window(*frame, std::make_unique<FakeWidgetSurface>(std::set<int>{IDC_STA_TITLE}));
  window.SetPeer(nullptr);
  EXPECT_EQ(window.GetPeerUri(), "");
  // With an empty name, the title and the speaker come from the address without scheme, host and
  // port: "sip:dan@h:5070" gives "dan".
  window.SetPeer(std::make_shared<ContactItemData>(ContactItemData{"", "sip:dan@h:5070", "Offline", ""}));
  window.UpdateTitle();
  EXPECT_EQ(window.surface()->GetText(IDC_STA_TITLE), "dan");
  window.OnMessageReceived("dan@h:5070", "hey");
  EXPECT_EQ(window.Transcript(), "dan said:\r\n  hey");
}

// The "too long" box runs a nested loop; the contact goes offline inside it, which closes
// its chat.
TEST_F(ChatTest, AnOfflineEventWhileTheTooLongBoxIsOpenLeavesTheWindowAliveUntilItCloses) {
  // Runs a callback from inside MessageBox, before the box returns, as a real box's nested loop
  // would let events through while it is open.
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
  // Ann's chat from SetUp has to go first, or ChatWindowFor would return it instead of building a
  // window on the nested surface. From here on, chat and ui are not used.
  frame->RemoveChatWindow("sip:ann@h");
  CChatWnd* window = Tree().ChatWindowFor("sip:ann@h");
  ASSERT_TRUE(nested);
  nested->focused = IDC_EDT_SENDMESSAGETEXT;
  nested->inBox = [&] { Deliver(SIP_EVENT_PRESENCE_OFFLINE, "ann@h"); };
  nested->SetText(IDC_EDT_SENDMESSAGETEXT, std::string(1025, 'a'));
  EXPECT_TRUE(nested->Key({KeyEvent::kEnter}));
  // The window has left the list, yet the next line still reads it: it was busy in its key handler
  // when the contact went offline, so it is kept until DestroyChatWindows.
  EXPECT_EQ(frame->ChatWindowCount(), 0u);
  EXPECT_FALSE(window->Busy());
  EXPECT_FALSE(nested->windowShown);
  frame->DestroyChatWindows();  // the kept window goes now
}

TEST_F(ChatTest, TheTranscriptKeepsItsNewestLinesFromABlockStart) {
  // Each three rounds add seven messages, two headings and two blank lines, so the 6000 rounds
  // write about 22,000 lines before any cut.
  for (int i = 0; i < 6000; ++i) {
    chat->OnMessageReceived("ann@h", "a" + std::to_string(i));
    chat->OnMessageReceived("ann@h", "b" + std::to_string(i));
    if (i % 3 == 0) EXPECT_TRUE(Type("c" + std::to_string(i)));
  }
  EXPECT_LE(chat->TranscriptLines(), CChatWnd::kMaxTranscriptLines);
  // A cut may drop old lines in bulk but must leave at least half the bound.
  EXPECT_GE(chat->TranscriptLines(), CChatWnd::kMaxTranscriptLines / 2);
  // A cut must end at a block's heading, or the first lines would be left without a speaker.
  EXPECT_TRUE(chat->Transcript().rfind("Ann Lee said:\r\n", 0) == 0 || chat->Transcript().rfind("alice said:\r\n", 0) == 0);
  // The last round is 5999, which 3 does not divide, so no "c" line follows; "  b5999" is seven
  // characters with its indent.
  EXPECT_EQ(chat->Transcript().substr(chat->Transcript().size() - 7), "  b5999");
}

// Presence events and subscription requests.

TEST(PresenceKeyTest, APortIsAddedOnlyForAServerOffTheDefaultPortAndOnlyOnce) {
  // The colons inside an IPv6 address's brackets are not taken for a port: "ann@[::1]" still gets
  // 5070 added, while "ann@[::1]:5090" keeps its own.
  const struct {
    int proxyPort;
    std::string party, key;
  } cases[] = {{5060, "ann@h", "sip:ann@h"},
               {5070, "ann@h", "sip:ann@h:5070"},
               {5070, "ann@h:5080", "sip:ann@h:5080"},
               {5070, "ann@[::1]", "sip:ann@[::1]:5070"},
               {5070, "ann@[::1]:5090", "sip:ann@[::1]:5090"}};
  // The account is global to the test program, so its port is put back at the end. The loop uses
  // EXPECT, which does not return early and skip that.
  const int saved = g_Account.ProxyPort;
  for (const auto& c : cases) {
    g_Account.ProxyPort = c.proxyPort;
    EXPECT_EQ(CContactsTree::PartyKey(c.party), c.key);
  }
  g_Account.ProxyPort = saved;
}

TEST_F(ChatTest, PresenceMovesContactsAndShowsNoticesOfComingAndGoing) {
  ContactRecord bob;
  bob.sipUri = "sip:bob@h";
  bob.firstName = "Bob";
  bob.groupName = "Friends";
  ASSERT_TRUE(Tree().AddContact(bob, "", false, false, 0));
  // Gives Ann a nonzero id, so that the 0 read at the end shows that going offline cleared it.
  ASSERT_TRUE(Store().SetSubscribeId("sip:ann@h", 9));

  Deliver(SIP_EVENT_PRESENCE_ONLINE, "ann@h", "Available");
  EXPECT_EQ(Shown("Friends"), (std::vector<std::string>{"Ann Lee|Available", "Bob |Offline"}));
  EXPECT_TRUE(host.notices.empty());  // pop-ups wait for the flag
  frame->presencePopups = true;
  Deliver(SIP_EVENT_PRESENCE_ONLINE, "ann@h", "Busy");  // online to online: no notice
  Deliver(SIP_EVENT_PRESENCE_ONLINE, "bob@h", "Away");
  EXPECT_EQ(Shown("Friends"), (std::vector<std::string>{"Bob |Away", "Ann Lee|Busy"}));
  // Ann's step from Available to Busy adds no notice; Bob's step from Offline to Away adds the
  // only one.
  EXPECT_EQ(host.notices, std::vector<std::string>{"sip:bob@h is Away."});

  frame->presencePopups = false;  // going offline is told regardless
  Deliver(SIP_EVENT_PRESENCE_OFFLINE, "ann@h", "gone");
  EXPECT_EQ(Shown("Friends"), (std::vector<std::string>{"Bob |Away", "Ann Lee|Offline"}));
  EXPECT_EQ(host.notices.back(), "sip:ann@h is offline.");
  EXPECT_EQ(frame->ChatWindowCount(), 0u);  // its chat closed
  // Starts at -1, so a lookup that found nothing could not pass for a stored 0.
  long id = -1;
  int accepted = 0, subscribed = 0;
  Store().GetSubscriptionState("sip:ann@h", id, accepted, subscribed);
  EXPECT_EQ(id, 0);
}

TEST_F(ChatTest, MessagesReachTheirWindowAndStrangersOpenABoundedNumber) {
  Deliver(SIP_EVENT_MESSAGE_ARRIVED, "ann@h", "", 0, "hi \xC3\xA9");
  EXPECT_TRUE(ui->windowShown);
  EXPECT_EQ(chat->Transcript(), "Ann Lee said:\r\n  hi \xC3\xA9");
  // A failed message's event names its sender (alice) as remote party and its target as
  // local party, as the core reports a refused MESSAGE (event 20).
  Deliver(SIP_EVENT_MESSAGE_SEND_FAILURE, "ann@h", "Not Here", 0, "", "carl@h");  // not ann's
  EXPECT_EQ(chat->Transcript(), "Ann Lee said:\r\n  hi \xC3\xA9");
  Deliver(SIP_EVENT_MESSAGE_SEND_FAILURE, "alice@h", "Not Here", 0, "", "ann@h");
  EXPECT_EQ(chat->Transcript(), "Ann Lee said:\r\n  hi \xC3\xA9\r\n\r\nThe message could not be delivered.");

  Deliver(SIP_EVENT_MESSAGE_ARRIVED, "carl@h", "", 0, "who?");
  CChatWnd* carl = frame->FindChatWindow("sip:carl@h");
  ASSERT_TRUE(carl);
  EXPECT_EQ(carl->Transcript(), "carl said:\r\n  who?");
  // A stranger's title shows his full address, while his heading in the transcript uses just the
  // user part.
  EXPECT_EQ(host.popups.back()->GetText(IDC_STA_TITLE), "sip:carl@h");
  for (int i = 0; i < 40; ++i) Deliver(SIP_EVENT_MESSAGE_ARRIVED, "s" + std::to_string(i) + "@h", "", 0, "x");
  // The 1 is Ann, a contact, who does not count toward the bound. Carl does, so he and the first
  // of the 40 fill it, and messages from the rest open no window.
  EXPECT_EQ(frame->ChatWindowCount(), 1 + CContactsTree::kMaxStrangerChats);
  Deliver(SIP_EVENT_MESSAGE_ARRIVED, "carl@h", "", 0, "again");  // an open window still gets it
  EXPECT_EQ(carl->Transcript(), "carl said:\r\n  who?\r\n  again");
}

TEST_F(ChatTest, AnAcceptedContactsRequestIsAnsweredWithoutAWindow) {
  ASSERT_TRUE(Store().SetAcceptance("sip:ann@h", true, 0));
  const std::size_t windows = host.popups.size();
  Deliver(SIP_EVENT_PRESENCE_SUBSCRIBE_REQUEST, "ann@h", "", -3);
  EXPECT_EQ(host.popups.size(), windows);
  // The order is accept, then tell our status, then subscribe back. The negative id is passed on
  // and stored like any other.
  EXPECT_EQ(core.calls, (std::vector<std::string>{"presenceAcceptSubscribe(-3)", "presenceOnline(-3,\"Available\")",
                                                  "presenceSubscribeContact(\"sip:ann@h\",\"Hello.\")"}));
  long id = 0;
  int accepted = 0, subscribed = 0;
  Store().GetSubscriptionState("sip:ann@h", id, accepted, subscribed);
  EXPECT_EQ(id, -3);
}

TEST_F(ChatTest, AStrangerAllowedIntoWorkBecomesAContactThere) {
  // The tree and the store each hold the groups, so the new one is added to both.
  Tree().AddGroupItem("Work");
  ASSERT_TRUE(Store().AddGroupRow("Work"));
  std::vector<std::string> items;
  std::string info, subject;
  host.makePopup = [&](int id) {
    EXPECT_EQ(id, request_ids::IDW_ONLINEREQUEST);
    auto s = std::make_unique<FakeWidgetSurface>(std::set<int>{1066, 1076, 1077, 1078, 1079, 1002});
    // The script plays the user while the modal window is open. What the window shows is copied
    // out here, because the surface belongs to the window's caller and may be gone after Deliver.
    s->modalScript = [&](FakeWidgetSurface& w) {
      items = w.control(request_ids::IDC_CMB_GROUP).items;
      info = w.GetText(request_ids::IDC_STA_INFO);
      subject = w.GetText(request_ids::IDC_STA_SUBJECT);
      w.Select(request_ids::IDC_CMB_GROUP, 1);
      w.Click(request_ids::IDC_BTN_ALLOW);
    };
    return s;
  };
  Deliver(SIP_EVENT_PRESENCE_SUBSCRIBE_REQUEST, "carl@h", "", 5);
  EXPECT_EQ(items, (std::vector<std::string>{"Friends", "Work"}));
  EXPECT_EQ(info, "sip:carl@h wants to communicate with you and see your online status.");
  // The request came with an empty subject, and the window shows this text in its place.
  EXPECT_EQ(subject, "Hi.");
  // The first three calls are the answer an already accepted contact gets; allowing a stranger
  // adds the fourth.
  EXPECT_EQ(core.calls, (std::vector<std::string>{"presenceAcceptSubscribe(5)", "presenceOnline(5,\"Available\")",
                                                  "presenceSubscribeContact(\"sip:carl@h\",\"Hello.\")",
                                                  "presenceSubscribeContact(\"sip:carl@h\",\"Hello\")"}));
  EXPECT_EQ(Shown("Work"), std::vector<std::string>{"carl |Offline"});
  long id = 0;
  int accepted = 0, subscribed = 0;
  Store().GetSubscriptionState("sip:carl@h", id, accepted, subscribed);
  EXPECT_EQ(id, 5);
  EXPECT_EQ(accepted, 1);
}

// The Part's handling of the last requester asking again: no window and no answer at all
// (the core tells the watcher "pending" after a while), until someone else has asked.
TEST_F(ChatTest, ARejectedRequesterAskingAgainIsLeftUnansweredUntilAnotherAsked) {
  int windows = 0;
  host.makePopup = [&](int) {
    ++windows;
    auto s = std::make_unique<FakeWidgetSurface>(std::set<int>{1066, 1078, 1079});
    s->modalScript = [](FakeWidgetSurface& w) { w.Click(request_ids::IDC_BTN_REJECT); };
    return s;
  };
  Deliver(SIP_EVENT_PRESENCE_SUBSCRIBE_REQUEST, "carl@h", "let me in", 1);
  Deliver(SIP_EVENT_PRESENCE_SUBSCRIBE_REQUEST, "carl@h", "", 2);
  EXPECT_EQ(windows, 1);
  Deliver(SIP_EVENT_PRESENCE_SUBSCRIBE_REQUEST, "dora@h", "", 3);
  Deliver(SIP_EVENT_PRESENCE_SUBSCRIBE_REQUEST, "carl@h", "", 4);
  EXPECT_EQ(windows, 3);
  // Id 2, carl's immediate retry, is missing. Dora's request made her the last requester, so
  // carl's next one, id 4, opened a window again.
  EXPECT_EQ(core.calls, (std::vector<std::string>{"presenceRejectSubscribe(1)", "presenceRejectSubscribe(3)",
                                                  "presenceRejectSubscribe(4)"}));
  EXPECT_FALSE(Contact("sip:carl@h"));
}

// While the first request's window is open, 100 more requesters and a retry of the first
// arrive through the nested loop.
TEST_F(ChatTest, ABurstOfRequestsKeepsOneWindowAndABoundedQueue) {
  int open = 0, mostOpen = 0, windows = 0;
  std::size_t mostPending = 0;
  host.makePopup = [&](int) {
    const bool first = windows++ == 0;
    auto s = std::make_unique<FakeWidgetSurface>(std::set<int>{1066, 1078, 1079});
    // The flag is captured by value because it is a local of the factory call, which has returned
    // by the time the script runs; the counters outlive it and are taken by reference.
    s->modalScript = [&, first](FakeWidgetSurface& w) {
      mostOpen = std::max(mostOpen, ++open);
      if (first) {
        for (int i = 1; i <= 100; ++i)
          Deliver(SIP_EVENT_PRESENCE_SUBSCRIBE_REQUEST, "p" + std::to_string(i) + "@h", "", 100 + i);
        Deliver(SIP_EVENT_PRESENCE_SUBSCRIBE_REQUEST, "p0@h", "", 1000);
        // Read after the retry from p0, so it also shows that the retry took no place beyond the
        // bound. The request whose window is open is not counted.
        mostPending = Tree().PendingRequests();
      }
      w.Click(first ? request_ids::IDC_BTN_ALLOW : request_ids::IDC_BTN_REJECT);
      --open;
    };
    return s;
  };
  Deliver(SIP_EVENT_PRESENCE_SUBSCRIBE_REQUEST, "p0@h", "", 100);
  EXPECT_EQ(mostOpen, 1);
  EXPECT_EQ(mostPending, CContactsTree::kMaxPendingRequests);
  // One window for p0 and one for each queued request. The requesters who found the queue full
  // were rejected without a window, which brings the rejections to 100.
  EXPECT_EQ(windows, 1 + static_cast<int>(CContactsTree::kMaxPendingRequests));
  EXPECT_EQ(Tree().PendingRequests(), 0u);
  EXPECT_TRUE(core.Called("presenceAcceptSubscribe(100)"));
  EXPECT_TRUE(core.Called("presenceAcceptSubscribe(1000)"));  // the retry got the same answer
  EXPECT_EQ(core.CountOf("presenceAcceptSubscribe"), 2);
  EXPECT_EQ(core.CountOf("presenceRejectSubscribe"), 100);  // every other id is answered once
  EXPECT_TRUE(Contact("sip:p0@h"));
}

TEST_F(ChatTest, ARequestIsNotAnsweredOnceItsEngineHasStopped) {
  host.makePopup = [&](int) {
    auto s = std::make_unique<FakeWidgetSurface>(std::set<int>{1066, 1078, 1079});
    s->modalScript = [&](FakeWidgetSurface& w) {
      // The engine that issued id 7 stops while the window is open, so Allow comes too late: the
      // new engine gets no answer for an id it did not issue, and no contact is added.
      SignOut();
      SignIn();
      core.calls.clear();
      w.Click(request_ids::IDC_BTN_ALLOW);
    };
    return s;
  };
  Deliver(SIP_EVENT_PRESENCE_SUBSCRIBE_REQUEST, "carl@h", "", 7);
  EXPECT_EQ(core.CountOf("presenceAcceptSubscribe"), 0);
  EXPECT_EQ(core.CountOf("presenceRejectSubscribe"), 0);
  EXPECT_FALSE(Contact("sip:carl@h"));
}

// A requester who waited in the queue while the engine restarted asks the new engine again:
// the retry takes the stale request's place, so the user's answer reaches it.
TEST_F(ChatTest, ARetryAfterTheEngineRestartedTakesTheStaleRequestsPlace) {
  int windows = 0;
  host.makePopup = [&](int) {
    const bool first = windows++ == 0;
    auto s = std::make_unique<FakeWidgetSurface>(std::set<int>{1066, 1078, 1079});
    s->modalScript = [&, first](FakeWidgetSurface& w) {
      if (first) {
        Deliver(SIP_EVENT_PRESENCE_SUBSCRIBE_REQUEST, "dora@h", "", 8);  // waits behind carl
        SignOut();
        SignIn();
        core.calls.clear();
        Deliver(SIP_EVENT_PRESENCE_SUBSCRIBE_REQUEST, "dora@h", "", 9);
      }
      w.Click(first ? request_ids::IDC_BTN_REJECT : request_ids::IDC_BTN_ALLOW);
    };
    return s;
  };
  Deliver(SIP_EVENT_PRESENCE_SUBSCRIBE_REQUEST, "carl@h", "", 7);
  // One window for carl and one for dora: her request 9 replaced the queued 8 instead of joining
  // it, or a third window would have opened.
  EXPECT_EQ(windows, 2);
  EXPECT_FALSE(core.Called("presenceRejectSubscribe(7)"));  // carl's engine is gone
  EXPECT_TRUE(core.Called("presenceAcceptSubscribe(9)"));
  EXPECT_FALSE(core.Called("presenceAcceptSubscribe(8)"));
  EXPECT_TRUE(Contact("sip:dora@h"));
}

}  // namespace
}  // namespace wrenfoil_test
