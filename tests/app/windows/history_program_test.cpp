// The history tab in the real program on an X server of its own (under xvfb-run, in a
// network namespace of the test's own), driven through the X server (xdotool): a call to a
// sipp callee, once hung up, is stored in Data.db's History and listed first, and a double
// click on that entry calls the number again; its "Add as Contact" opens the contact form
// with the number filled in, which stores the contact. Calls of the four types (answered
// and unanswered, in and out) are listed with four different icons, each its type's
// bitmap of the skin.

#include <gtest/gtest.h>

#include "app/shell/program_harness.h"
#include "app/stores/contacts_store.h"
#include "app/stores/history_store.h"
#include "core/sip/sipp_process.h"

namespace {

using namespace wrenfoil_program;
using halvero::test::SippHost;
using halvero::test::SippProcess;

// Places on the skin, relative to the main window: the call and history tabs, the call
// window's number box and hang-up button, and the history list's first entry (the list
// sits at the task area 8,140 plus its place 4,4; an entry is 28 px high).
constexpr Point kCallTab{160, 117};
constexpr Point kHistoryTab{260, 117};
constexpr Point kNumberBox{8 + 116, 140 + 117};
constexpr Point kHangUpButton{8 + 255, 140 + 192};
constexpr Point kDialButton{8 + 255, 140 + 154};
// An entry's icon: drawn at its own size (at most 36 x 26) at the top left of the entry,
// one pixel below its top.
QRect IconOfEntry(int index, const QSize& size) { return QRect(QPoint(8 + 4, 140 + 4 + 28 * index + 1), size); }
constexpr Point kFirstEntry{8 + 4 + 120, 140 + 4 + 14};
// Places on the contact form: the first name box and the Save button.
constexpr Point kFirstNameBox{128 + 100, 96 + 12};
constexpr Point kSaveButton{170 + 40, 406 + 14};

class HistoryProgram : public RegisteredProgramTest {
 protected:
  std::vector<HistoryRecord> Stored() {
    HalvSQL db;
    std::vector<HistoryRecord> records;
    if (db.Open(DataDb())) HistoryStore(db).Load(records);
    return records;
  }
  std::optional<ContactRecord> StoredContact(const std::string& key) {
    HalvSQL db;
    return db.Open(DataDb()) ? ContactsStore(db).GetContact(key) : std::nullopt;
  }
};

TEST_F(HistoryProgram, AFinishedCallIsListedAndCalledBackFromTheList) {
  // The callee is not on the account's server, so its whole address is kept.
  const SippHost calleeHost{"", "127.0.0.2"};
  const int calleePort = halvero::test::freeUdpPort();
  const std::string number = "sip:bob@127.0.0.2:" + std::to_string(calleePort);
  Launch();

  {
    SCOPED_TRACE("a call from the call window");
    SippProcess callee("calls_uas_answer.xml", calleePort, {}, calleeHost);
    const std::size_t mark = wrenfoil->LogSize();
    Click(kCallTab);
    Click(kHangUpButton);  // empties the number box while the line is idle
    Click(kNumberBox);
    Type(number);
    Keys({"Return"});
    ASSERT_TRUE(Logged("line 1: Call established", mark)) << wrenfoil->log() << "\n--- sipp:\n" << callee.output();
    Click(kHangUpButton);
    ASSERT_TRUE(Logged("line 1: Hung up", mark)) << wrenfoil->log();
    EXPECT_EQ(callee.wait(), 0) << callee.output();
  }
  QDeadlineTimer deadline(kWaitMs);
  while (Stored().empty() && !deadline.hasExpired()) QThread::msleep(100);
  const std::vector<HistoryRecord> stored = Stored();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].number, number);
  // Outgoing; a call hung up within its first second counts as one that never came up.
  EXPECT_TRUE(stored[0].callType == 2 || stored[0].callType == 4) << stored[0].callType;

  {
    SCOPED_TRACE("called back by a double click on the entry");
    SippProcess callee("calls_uas_answer.xml", calleePort, {}, calleeHost);
    const std::size_t mark = wrenfoil->LogSize();
    Click(kHistoryTab);
    Screenshot(main, "history_listed.png");
    ASSERT_TRUE(Xdo({"mousemove", "--window", QString::number(main), QString::number(kFirstEntry.x),
                     QString::number(kFirstEntry.y), "click", "--repeat", "2", "--delay", "80", "1"}));
    ASSERT_TRUE(Logged("line 1: Call established", mark)) << wrenfoil->log() << "\n--- sipp:\n" << callee.output();
    Click(kHangUpButton);
    ASSERT_TRUE(Logged("line 1: Hung up", mark)) << wrenfoil->log();
    EXPECT_EQ(callee.wait(), 0) << callee.output();
  }
  deadline.setRemainingTime(kWaitMs);
  while (Stored().size() < 2 && !deadline.hasExpired()) QThread::msleep(100);
  EXPECT_EQ(Stored().size(), 2u);

  {
    // Last: the new contact's subscription must not meet a callee scenario.
    SCOPED_TRACE("added as a contact from the entry's menu");
    Click(kHistoryTab);  // calling showed the call window
    Click(kFirstEntry, 3);
    Keys({"Down", "Down", "Return"});  // Call, Add as Contact
    const unsigned long form = wrenfoil->WaitForWindow("Contact Details", {main});
    ASSERT_NE(form, 0u) << wrenfoil->log();
    wrenfoil_program::Click(form, kFirstNameBox.x, kFirstNameBox.y);
    Type("Bob");
    Screenshot(form, "contact_form.png");
    wrenfoil_program::Click(form, kSaveButton.x, kSaveButton.y);
  }
  deadline.setRemainingTime(kWaitMs);
  while (!StoredContact(number) && !deadline.hasExpired()) QThread::msleep(100);
  const std::optional<ContactRecord> bob = StoredContact(number);
  ASSERT_TRUE(bob) << wrenfoil->log();
  EXPECT_EQ(bob->firstName, "Bob");
  EXPECT_EQ(bob->groupName, "Friends");
}

// One call of each type, as a user makes and takes them: out and answered (type 2), out to
// a busy callee (4), in and answered (1), in and refused by the hang-up button (3). The
// history tab shows each with its type's icon (types 1 to 4 show CallLog1,
// CallLog2, CallLog4 and CallLog3), and the four differ.
TEST_F(HistoryProgram, TheFourCallTypesShowFourDifferentIcons) {
  Launch();
  const int sipPort = SipPortOf(wrenfoil->process().processId(), kWaitMs);
  ASSERT_NE(sipPort, 0) << "the program's SIP port";
  const std::string us = "127.0.0.1:" + std::to_string(sipPort);
  Click(kCallTab);
  auto dial = [&](const std::string& number) {
    Click(kHangUpButton);  // empties the number box while the line is idle
    Click(kNumberBox);
    Type(number);
    Keys({"Return"});
  };
  // Callees away from the account's server, so their whole addresses are kept.
  const SippHost kOtherHost{"", "127.0.0.2"};
  // Long enough to count: a call under a second counts as one that never came up.
  constexpr int kTalkMs = 1500;
  {
    SCOPED_TRACE("out, answered");
    SippProcess callee("calls_uas_answer.xml", SippProcess::kAnyPort, {}, kOtherHost);
    const int port = callee.port();
    const std::size_t mark = wrenfoil->LogSize();
    dial("sip:bob@127.0.0.2:" + std::to_string(port));
    ASSERT_TRUE(Logged("line 1: Call established", mark)) << wrenfoil->log() << callee.output();
    QThread::msleep(kTalkMs);
    Click(kHangUpButton);
    ASSERT_TRUE(Logged("line 1: Hung up", mark)) << wrenfoil->log();
    EXPECT_EQ(callee.wait(), 0) << callee.output();
  }
  {
    SCOPED_TRACE("out, busy");
    SippProcess callee("calls_uas_busy.xml", SippProcess::kAnyPort, {}, kOtherHost);
    const int port = callee.port();
    const std::size_t mark = wrenfoil->LogSize();
    dial("sip:carol@127.0.0.2:" + std::to_string(port));
    ASSERT_TRUE(Logged("line 1: Busy Here 486", mark)) << wrenfoil->log() << callee.output();
    EXPECT_EQ(callee.wait(), 0) << callee.output();
  }
  {
    SCOPED_TRACE("in, answered");
    const std::size_t mark = wrenfoil->LogSize();
    SippProcess caller("calls_uac_answered_waits.xml", SippProcess::kAnyPort, {us});
    ASSERT_TRUE(Logged("line 1: Incoming call on line 1: ", mark)) << wrenfoil->log() << caller.output();
    Click(kDialButton);
    ASSERT_TRUE(Logged("line 1: Call established", mark)) << wrenfoil->log() << caller.output();
    QThread::msleep(kTalkMs);
    Click(kHangUpButton);
    ASSERT_TRUE(Logged("line 1: Hung up", mark)) << wrenfoil->log();
    EXPECT_EQ(caller.wait(), 0) << caller.output();
  }
  {
    SCOPED_TRACE("in, refused");
    const std::size_t mark = wrenfoil->LogSize();
    SippProcess caller("calls_uac_rejected.xml", SippProcess::kAnyPort, {us});
    ASSERT_TRUE(Logged("line 1: Incoming call on line 1: ", mark)) << wrenfoil->log() << caller.output();
    Click(kHangUpButton);
    ASSERT_TRUE(Logged("line 1: Hung up", mark)) << wrenfoil->log();
    EXPECT_EQ(caller.wait(), 0) << caller.output();  // 486
  }

  QDeadlineTimer deadline(kWaitMs);
  while (Stored().size() < 4 && !deadline.hasExpired()) QThread::msleep(100);
  const std::vector<HistoryRecord> stored = Stored();
  ASSERT_EQ(stored.size(), 4u);
  std::vector<int> types;
  for (const HistoryRecord& record : stored) types.push_back(record.callType);
  EXPECT_EQ(types, (std::vector<int>{2, 4, 1, 3}));

  Click(kHistoryTab);
  const QImage shot = Screenshot(main, "history_four_types.png");
  const char* const kIconOfType[] = {"", "CallLog1.BMP", "CallLog2.BMP", "CallLog4.BMP", "CallLog3.BMP"};
  std::vector<QImage> shown;
  for (int index = 0; index < 4; ++index) {
    // Listed newest first.
    const int type = stored[3 - index].callType;
    ASSERT_TRUE(type >= 1 && type <= 4) << type;
    SCOPED_TRACE("entry " + std::to_string(index) + ", type " + std::to_string(type));
    const QImage icon =
        QImage(QString::fromStdString(home / (std::string("root/Skins/Wrenfoil/") + kIconOfType[type]))).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(icon.isNull());
    EXPECT_LE(icon.width(), 36);
    EXPECT_LE(icon.height(), 26);
    shown.push_back(shot.copy(IconOfEntry(index, icon.size())).convertToFormat(QImage::Format_RGB32));
    EXPECT_EQ(shown.back(), icon) << "the entry shows its type's bitmap";
  }
  for (std::size_t a = 0; a < shown.size(); ++a)
    for (std::size_t b = a + 1; b < shown.size(); ++b) EXPECT_NE(shown[a], shown[b]) << a << " and " << b;
}

}  // namespace
