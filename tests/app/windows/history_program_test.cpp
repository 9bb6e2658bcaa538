// The history tab in the real program on an X server of its own (under xvfb-run, in a
// network namespace of the test's own), driven through the X server (xdotool): a call to a
// sipp callee, once hung up, is stored in Data.db's History and listed first, and a double
// click on that entry calls the number again; its "Add as Contact" opens the contact form
// with the number filled in, which stores the contact.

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

}  // namespace
