// The contacts tab in the real program on an X server of its own (under xvfb-run, in a
// network namespace of the test's own), driven through the X server (xdotool): a stored
// contact is shown after the sign-in, a double click on it calls it (a sipp callee that
// answers), and its menu's "Delete Contact" removes it from the tree and from Data.db.

#include <gtest/gtest.h>

#include "app/shell/program_harness.h"
#include "app/stores/contacts_store.h"
#include "core/sip/sipp_process.h"

namespace {

using namespace wrenfoil_program;
using halvero::test::SippProcess;

// Places on the skin, relative to the main window: the two tabs, the call window's
// hang-up button, and the first contact of the first group (the contacts tree sits at the
// task area 8,140 plus its place 4,4; a group row is 32 px high, a contact row 64).
constexpr Point kContactsTab{60, 117};
constexpr Point kHangUpButton{8 + 255, 140 + 192};
constexpr Point kFirstContact{8 + 4 + 150, 140 + 4 + 32 + 32};

class ContactsProgram : public RegisteredProgramTest {
 protected:
  // The stored contact, as an earlier session left it; it watches nobody's presence, so
  // the callee sees nothing but the call.
  void StoreContact(const std::string& key) {
    HalvSQL db;
    ASSERT_TRUE(db.Open(DataDb()));
    ContactsStore store(db);
    store.CreateGroupsTable();
    store.PrepareContacts();
    ContactRecord bob;
    bob.sipUri = key;
    bob.nickName = "Bob <b>bold</b>";
    bob.groupName = "Friends";
    bob.icon = home / "root/Skins/Wrenfoil/avatars/face03.ico";
    bob.subscribed = 0;
    ASSERT_TRUE(store.InsertContact(bob));
    // More than the tab shows at once, so the list scrolls.
    for (int n = 1; n <= 7; ++n) {
      ContactRecord other = bob;
      other.sipUri = "sip:friend" + std::to_string(n) + "@127.0.0.1";
      other.nickName = "Friend " + std::to_string(n);
      other.icon = home / ("root/Skins/Wrenfoil/avatars/face0" + std::to_string(n) + ".ico");
      ASSERT_TRUE(store.InsertContact(other));
    }
  }
  bool Stored(const std::string& key) {
    HalvSQL db;
    return db.Open(DataDb()) && ContactsStore(db).ContactExists(key);
  }
};

TEST_F(ContactsProgram, AStoredContactIsShownCalledAndDeleted) {
  // The callee holds its port before the contact names it (a port only picked could be
  // taken meanwhile), and waits through the program's start.
  SippProcess callee("calls_uas_answer.xml", SippProcess::kAnyPort, {"-timeout", "90s"});
  const std::string key = "sip:bob@127.0.0.1:" + std::to_string(callee.port());
  StoreContact(key);
  Launch();
  Click(kContactsTab);
  Screenshot(main, "contacts_shown.png");

  {
    SCOPED_TRACE("called by a double click");
    const std::size_t mark = wrenfoil->LogSize();
    ASSERT_TRUE(Xdo({"mousemove", "--window", QString::number(main), QString::number(kFirstContact.x),
                     QString::number(kFirstContact.y), "click", "--repeat", "2", "--delay", "80", "1"}));
    ASSERT_TRUE(Logged("line 1: Call established", mark)) << wrenfoil->log() << "\n--- sipp:\n" << callee.output();
    Click(kHangUpButton);
    ASSERT_TRUE(Logged("line 1: Hung up", mark)) << wrenfoil->log();
    EXPECT_EQ(callee.wait(), 0) << callee.output();
  }
  {
    SCOPED_TRACE("deleted from its menu");
    Click(kContactsTab);
    Click(kFirstContact, 3);
    // The menu: Call >, Instant Message, Add Contact, Delete Contact (separators skipped).
    Keys({"Down", "Down", "Down", "Down", "Return"});
    QDeadlineTimer deadline(kWaitMs);
    while (Stored(key) && !deadline.hasExpired()) QThread::msleep(100);
    EXPECT_FALSE(Stored(key));
    Screenshot(main, "contacts_deleted.png");
  }
}

}  // namespace
