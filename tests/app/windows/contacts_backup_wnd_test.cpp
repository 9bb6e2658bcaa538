// Export and import through the contacts tree's menu: the folder and file pickers, the
// messages, and imported contacts shown offline in their (new) groups and subscribed to
// only when the backup says so.
#include "app/windows/contacts_fixture.h"

#include <sys/stat.h>

#include <filesystem>

#include "app/stores/contacts_backup.h"

namespace wrenfoil_test {
namespace {

// Tests what export and import do to the tree, the stored groups and the core's calls. Answers are
// queued on the contacts window's surface before the menu command, which takes one for the picker
// it opens; with none queued the picker counts as cancelled. MakeBackup writes a database separate
// from Data.db, so what an import shows must have been brought over from it. Messages then gives
// what the window said, in order.
class ContactsBackupWndTest : public ContactsTest {
 public:
  // A backup of its own, made by hand.
  std::string MakeBackup(const std::vector<std::pair<std::string, int>>& keysAndSubscribed) {
    const std::string path = root / "backup.db";
    HalvSQL backup;
    EXPECT_TRUE(backup.Open(path));
    ContactsStore store(backup);
    // The backup gets no group row, so the new group has to come from the contacts' own group
    // name, Work.
    store.PrepareContacts();
    for (const auto& [key, subscribed] : keysAndSubscribed) {
      ContactRecord c;
      c.sipUri = key;
      c.firstName = "Ann";
      c.lastName = "Lee";
      c.groupName = "Work";
      c.subscribed = subscribed;
      EXPECT_TRUE(store.InsertContact(c));
    }
    return path;
  }
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const auto& q : host.contactsSurface.questions) out.push_back(q.caption + ": " + q.text);
    return out;
  }
};

TEST_F(ContactsBackupWndTest, ImportShowsNewContactsOfflineAndSubscribesOnlyTheWatched) {
  SignIn();
  core.calls.clear();
  // sip:ann@h is shown but not subscribed to, and sip:bob@h is both. ann@h, a key without sip:,
  // adds no item and no call though it is marked 1. That leaves two items and one subscription.
  host.contactsSurface.fileAnswers = {MakeBackup({{"sip:ann@h", 0}, {"sip:bob@h", 1}, {"ann@h", 1}})};
  Tree().OnCommand(ID_CONTACTS_IMPORT);
  EXPECT_EQ(Groups(), (std::vector<std::string>{"Friends", "Work"}));
  EXPECT_EQ(Shown("Work"), (std::vector<std::string>{"Ann Lee|Offline", "Ann Lee|Offline"}));
  EXPECT_EQ(StoredGroups(), (std::vector<std::string>{"Friends", "Work"}));
  EXPECT_EQ(core.calls, std::vector<std::string>{"presenceSubscribeContact(\"sip:bob@h\",\"Hello\")"});
  EXPECT_TRUE(Messages().empty());

  // Importing one's own export changes nothing.
  host.contactsSurface.folderAnswers = {root.path()};
  Tree().OnCommand(ID_CONTACTS_EXPORT);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Export contacts: Export the contacts successfully."});
  EXPECT_EQ(host.contactsSurface.folderTitles, std::vector<std::string>{"Please select a directory:"});
  core.calls.clear();
  // This is the file name the export used inside the picked folder. Its keys are stored already,
  // so bob, though watched, is not subscribed to a second time.
  host.contactsSurface.fileAnswers = {root / "Wrenfoil_Back.db"};
  Tree().OnCommand(ID_CONTACTS_IMPORT);
  EXPECT_EQ(Shown("Work").size(), 2u);
  EXPECT_TRUE(core.calls.empty());
}

TEST_F(ContactsBackupWndTest, FilesThatCannotBeOpenedOrCreatedAreTold) {
  SignIn();
  // Cancelled pickers do nothing.
  Tree().OnCommand(ID_CONTACTS_IMPORT);
  Tree().OnCommand(ID_CONTACTS_EXPORT);
  const std::string pipe = root / "pipe.db";
  // A pipe exists as a path, but a plain open for reading would wait for a writer; the import must
  // give its message instead of hanging.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  host.contactsSurface.fileAnswers = {root / "missing.db", pipe};
  Tree().OnCommand(ID_CONTACTS_IMPORT);
  Tree().OnCommand(ID_CONTACTS_IMPORT);
  host.contactsSurface.folderAnswers = {root / "no-such-folder"};
  Tree().OnCommand(ID_CONTACTS_EXPORT);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Information: Open file failed!", "Information: Open file failed!",
                                                  "Information: Create file failed!"}));
}

}  // namespace
}  // namespace wrenfoil_test
