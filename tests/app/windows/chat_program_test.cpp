// The chat and subscription-request windows in the real program on an X server of its own
// (under xvfb-run, in a network namespace of the test's own), driven through the X server
// (xdotool), against a second core (message_peer) on a host of its own: a network
// namespace beside the private network, with kamailio there as registrar and proxy for
// both. A stranger's message opens a chat window, the user answers in it, allows the
// stranger's presence request, and sees the stranger's presence come and go. A message to
// a contact the registrar does not know is refused (404), and its chat window says so.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QProcess>

#include "app/shell/program_harness.h"
#include "app/shell/remote_registrar.h"
#include "app/stores/contacts_store.h"
#include "tests/core/sip/remote_member.h"

namespace {

using namespace wrenfoil_program;
using halvero::test::RemoteMember;

constexpr int kWaitMs = 15000;

// Places on the skin, relative to their windows: the chat window's transcript and send
// box, the request window's Allow button, the main window's contacts tab.
constexpr Point kTranscript{180, 170};
constexpr Point kSendBox{180, 360};
constexpr Point kAllowButton{236, 182};
constexpr Point kContactsTab{60, 117};
// The first contact of the first group on the contacts tab (the tree sits at the task area
// 8,140 plus its place 4,4; a group row is 32 px high, a contact row 64).
constexpr Point kFirstContact{8 + 4 + 150, 140 + 4 + 32 + 32};

class ChatProgram : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (IsSkipped()) return;
    if (!Installed("kamailio")) GTEST_SKIP() << "needs kamailio (scripts/setup)";
    registrar = std::make_unique<RemoteRegistrar>(home / "registrar");
    if (!registrar->up()) GTEST_SKIP() << "no network namespace for the peer (needs root)";
    ASSERT_TRUE(registrar->Start()) << registrar->output();
    bob = std::make_unique<RemoteMember>(registrar->namespaceName(), registrar->address(), "bob",
                                         registrar->address(), RemoteRegistrar::kPort);
    ASSERT_TRUE(bob->sees("registered")) << bob->output() << registrar->output();
    StoreAccount(registrar->address(), RemoteRegistrar::kPort, 300);
    BeforeStart();
    if (HasFatalFailure()) return;
    wrenfoil = std::make_unique<Program>(home.path());
    ASSERT_TRUE(wrenfoil->WaitForLog("status: alice\n", 20000)) << wrenfoil->log();
    main = wrenfoil->WaitForWindow("Wrenfoil");
    ASSERT_NE(main, 0u) << wrenfoil->log();
  }
  // What the test stores before the program starts (after the account).
  virtual void BeforeStart() {}
  void TearDown() override {
    if (wrenfoil) EXPECT_EQ(wrenfoil->log().find("Sanitizer"), std::string::npos) << wrenfoil->log();
    // The program goes before its peer, the peer before its host.
    wrenfoil.reset();
    bob.reset();
  }
  std::string Why() {
    return wrenfoil->log() + "\n--- message_peer:\n" + bob->output() + "\n--- kamailio:\n" + registrar->output();
  }
  bool Logged(const std::string& text, std::size_t from) { return wrenfoil->WaitForLog(text, kWaitMs, from); }
  // Whether a visible window of the program has that exact title.
  bool Visible(const std::string& title) {
    const auto found = Xdo({"search", "--all", "--onlyvisible", "--pid", QString::number(wrenfoil->process().processId()),
                            "--name", QString::fromStdString("^" + title + "$")},
                           2000);
    return found && !found->empty();
  }
  // What a chat window's transcript shows, copied as a user would copy it.
  std::string CopiedTranscript(unsigned long chat) {
    QGuiApplication::clipboard()->clear();
    Click(chat, kTranscript.x, kTranscript.y);
    Keys({"ctrl+a", "ctrl+c"});
    QDeadlineTimer deadline(kWaitMs);
    std::string text;
    while ((text = QGuiApplication::clipboard()->text().toStdString()).empty() && !deadline.hasExpired()) {
      QCoreApplication::processEvents();
      QThread::msleep(100);
    }
    return text;
  }
  // Pastes text into the focused control and presses Enter, as a user sends what was
  // copied from elsewhere: typed key by key, xdotool drops characters it must first map to
  // a key of its own. The clipboard is this process's, so it answers the program's
  // request for it while waiting (at most kWaitMs) until bob has the text.
  bool PasteAndSend(const std::string& text) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
    QProcess keys;
    keys.start("xdotool", {"key", "--delay", "30", "ctrl+v", "Return"});
    QDeadlineTimer deadline(kWaitMs);
    while (bob->output().find(" " + text + "\n") == std::string::npos && !deadline.hasExpired()) {
      QCoreApplication::processEvents();
      QThread::msleep(20);
    }
    keys.waitForFinished(2000);
    return bob->output().find(" " + text + "\n") != std::string::npos;
  }
  // Accepts every subscription the program sent bob that he has not accepted yet, and
  // tells it bob's status.
  void AnswerSubscriptions(std::vector<int>& accepted, const std::string& status) {
    for (int id : bob->subscriptionRequests()) {
      if (std::find(accepted.begin(), accepted.end(), id) != accepted.end()) continue;
      accepted.push_back(id);
      bob->tell("accept " + std::to_string(id));
      bob->tell("online " + std::to_string(id) + " " + status);
    }
  }

  std::unique_ptr<RemoteRegistrar> registrar;
  std::unique_ptr<RemoteMember> bob;
  std::unique_ptr<Program> wrenfoil;
  unsigned long main = 0;
};

TEST_F(ChatProgram, AStrangersChatAndPresenceRequestAreAnsweredInTheirWindows) {
  std::string key;  // bob as the program names him: "sip:" and the party his core gives
  unsigned long chat = 0;
  {
    SCOPED_TRACE("a message from a stranger opens a chat window named by his address");
    bob->tell("message alice Grüße ✓ <b>x</b>");
    chat = wrenfoil->WaitForWindow("sip:bob@.*", {main});
    ASSERT_NE(chat, 0u) << Why();
    key = Xdo({"getwindowname", QString::number(chat)}).value_or("");
    key = key.substr(0, key.find('\n'));
    ASSERT_EQ(key.rfind("sip:bob@" + registrar->address(), 0), 0u) << key;
    EXPECT_TRUE(bob->sees("message-sent")) << Why();
    // Shown as plain text under its speaker, markup and all.
    EXPECT_EQ(CopiedTranscript(chat), "bob said:\n  Grüße ✓ <b>x</b>") << Why();
    Screenshot(chat, "chat_received.png");
  }
  {
    SCOPED_TRACE("the answer pasted into the send box reaches bob");
    Click(chat, kSendBox.x, kSendBox.y);
    EXPECT_TRUE(PasteAndSend("Привет, Боб ✓")) << Why();
    EXPECT_EQ(CopiedTranscript(chat), "bob said:\n  Grüße ✓ <b>x</b>\n\nalice said:\n  Привет, Боб ✓") << Why();
    Screenshot(chat, "chat_answered.png");
  }
  std::vector<int> accepted;
  {
    SCOPED_TRACE("bob's presence request is allowed in the request window");
    bob->tell("subscribe alice Hello");
    const unsigned long request = wrenfoil->WaitForWindow("Online Request", {main, chat});
    ASSERT_NE(request, 0u) << Why();
    Screenshot(request, "online_request.png");
    Click(request, kAllowButton.x, kAllowButton.y);
    EXPECT_TRUE(bob->shows("online alice@")) << Why();
    EXPECT_TRUE(bob->shows(" Available\n")) << Why();
    // He is a contact now, accepted, in the first (only) group.
    HalvSQL db;
    long storedId = 0;
    int acceptedFlag = 0, subscribed = 0;
    QDeadlineTimer deadline(kWaitMs);
    while (acceptedFlag != 1 && !deadline.hasExpired()) {
      if (db.Open(home / "root/data/Data.db")) ContactsStore(db).GetSubscriptionState(key, storedId, acceptedFlag, subscribed);
      db.Close();
      QThread::msleep(100);
    }
    EXPECT_EQ(acceptedFlag, 1) << Why();
    EXPECT_NE(storedId, 0);
  }
  {
    SCOPED_TRACE("the program watches bob: his status changes are shown");
    const std::size_t mark = wrenfoil->LogSize();
    QDeadlineTimer deadline(kWaitMs);
    while (!wrenfoil->WaitForLog("presence: " + key + " Busy\n", 200, mark) && !deadline.hasExpired())
      AnswerSubscriptions(accepted, "Busy");
    ASSERT_TRUE(Logged("presence: " + key + " Busy\n", mark)) << Why();
    // The chat window aside, the contacts tab shows him with his status.
    Xdo({"windowmove", QString::number(chat), "664", "0"});
    Click(main, kContactsTab.x, kContactsTab.y);
    Screenshot(0, "chat_presence_busy.png");
    for (int id : accepted) bob->tell("offline " + std::to_string(id));
    ASSERT_TRUE(Logged("presence: " + key + " Offline\n", mark)) << Why();
    // Going offline closes the chat with him.
    deadline.setRemainingTime(kWaitMs);
    while (Visible(key) && !deadline.hasExpired()) QThread::msleep(100);
    EXPECT_FALSE(Visible(key)) << Why();
    EXPECT_EQ(bob->output().find("refused"), std::string::npos) << bob->output();
  }
}

// A contact nobody registered as: the registrar answers the message 404, and the core's
// event names that contact as the message's target (its local party; the remote party is
// the sender, alice).
class ChatToAnUnknownContact : public ChatProgram {
 protected:
  void BeforeStart() override {
    HalvSQL db;
    ASSERT_TRUE(db.Open(home / "root/data/Data.db"));
    ContactsStore store(db);
    store.CreateGroupsTable();
    store.PrepareContacts();
    ContactRecord nobody;
    nobody.sipUri = "sip:nobody@" + registrar->address();
    nobody.nickName = "Nobody";
    nobody.groupName = "Friends";
    nobody.subscribed = 0;  // no presence subscription: the message is all that reaches the registrar
    ASSERT_TRUE(store.InsertContact(nobody));
  }
};

TEST_F(ChatToAnUnknownContact, AMessageTheRegistrarRefusesIsShownAsUndelivered) {
  Click(main, kContactsTab.x, kContactsTab.y);
  Click(main, kFirstContact.x, kFirstContact.y, 3);
  // The contact's menu: Call >, Instant Message, ...
  Keys({"Down", "Down", "Return"});
  const unsigned long chat = wrenfoil->WaitForWindow("", {main});
  ASSERT_NE(chat, 0u) << Why();
  Click(chat, kSendBox.x, kSendBox.y);
  Type("are you there?");
  Keys({"Return"});
  const std::string expected = "alice said:\n  are you there?\n\nThe message could not be delivered.";
  std::string shown;
  QDeadlineTimer deadline(kWaitMs);
  while ((shown = CopiedTranscript(chat)) != expected && !deadline.hasExpired()) QThread::msleep(200);
  EXPECT_EQ(shown, expected) << Why();
  EXPECT_NE(registrar->output().find("request MESSAGE sip:nobody@"), std::string::npos) << Why();
  Click(chat, kTranscript.x, kTranscript.y);  // ends the selection the copy made
  Screenshot(chat, "chat_not_delivered.png");
}

}  // namespace
