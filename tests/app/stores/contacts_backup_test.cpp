// The contacts backup on temporary databases: an export holds exactly the stored rows and
// replaces an earlier one only when it succeeded; an import stores new SIP keys once, with
// their groups, safe icons and subscription id 0; hostile files are refused or stopped.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/stores/contacts_backup.h"
#include "app/stores/contacts_store.h"
#include "support/temp_dir.h"

namespace {

// Each test starts with its own temporary folder holding a main database, whose tables are
// prepared here, and one avatar file. Tests fill the database through the store, run an export or
// import, and compare both sides as flattened text rows.
class ContactsBackupTest : public ::testing::Test {
 protected:
  ContactsBackupTest() {
    EXPECT_TRUE(data.Open(dir / "Data.db"));
    store.CreateGroupsTable();
    store.PrepareContacts();
    // The folder has to exist first, since an ofstream does not create directories. Just
    // face03.ico is written; the default face01.ico has no file, so tests compare it as a path.
    std::filesystem::create_directories(avatars);
    std::ofstream(avatars + "/face03.ico") << "icon";
  }
  ContactRecord Contact(const std::string& key, const std::string& first, const std::string& group,
                        int subscribed = 1) {
    ContactRecord c;
    c.sipUri = key;
    c.firstName = first;
    c.lastName = "Lee";
    c.groupName = group;
    c.email = first + "'s@example.org";
    c.icon = avatars + "/face03.ico";
    c.subscribed = subscribed;
    c.acceptedSubscribed = 1;
    c.subscribeId = 42;
    return c;
  }
  // Joins all the fields of a row with "|" so that two databases can be compared with one ==, row
  // order included. A failed read marks the test as failed but still returns what was read.
  static std::vector<std::string> Rows(HalvSQL& db) {
    std::vector<BackupRow> rows;
    EXPECT_TRUE(ContactsBackup::ReadRows(db, rows));
    std::vector<std::string> out;
    for (const BackupRow& r : rows)
      out.push_back(r.sipUri + "|" + r.email + "|" + r.firstName + "|" + r.lastName + "|" + r.groupName + "|" + r.icon +
                    "|" + std::to_string(r.subscribed) + "|" + std::to_string(r.acceptedSubscribed) + "|" +
                    std::to_string(r.subscribeId));
    return out;
  }
  // Opens the file the way the import helper does, with the same time limit, so an export also has
  // to be readable as an untrusted file.
  std::vector<std::string> BackupRows(const std::string& path) {
    HalvSQL backup;
    EXPECT_TRUE(backup.OpenUntrusted(path, ContactsBackup::kImportTimeLimitMs));
    return Rows(backup);
  }
  ContactsBackup::ImportResult Import(const std::string& path, std::vector<ContactRecord>& added) {
    HalvSQL backup;
    EXPECT_TRUE(backup.OpenUntrusted(path, ContactsBackup::kImportTimeLimitMs));
    return ContactsBackup::Import(backup, data, avatars, defaultIcon, added);
  }
  // A backup made by hand from rows as stored.
  std::string MakeBackup(const std::string& name, const std::vector<ContactRecord>& contacts) {
    // The rows go in through the plain store, which must accept malformed keys too: a refused
    // insert fails the test here, so the filtering under test is left to the import.
    const std::string path = dir / name;
    HalvSQL backup;
    EXPECT_TRUE(backup.Open(path));
    ContactsStore(backup).PrepareContacts();
    for (const ContactRecord& c : contacts) EXPECT_TRUE(ContactsStore(backup).InsertContact(c)) << c.sipUri;
    return path;
  }

  // Members are built in this order and destroyed in reverse: the paths need dir, the store needs
  // data, and the database object is gone before the folder object.
  halvero::test::TempDir dir;
  const std::string avatars = dir / "Skins/Wrenfoil/avatars";
  const std::string defaultIcon = avatars + "/face01.ico";
  HalvSQL data;
  ContactsStore store{data};
};

TEST_F(ContactsBackupTest, AnExportHoldsTheStoredRowsAndReplacesTheLastOne) {
  ASSERT_TRUE(store.InsertContact(Contact("sip:ann@example.org", "Ann", "Work")));
  ASSERT_EQ(ContactsBackup::Export(data, dir.path()), ContactsBackup::ExportResult::kDone);
  const std::string backup = dir / "Wrenfoil_Back.db";
  EXPECT_EQ(BackupRows(backup), Rows(data));

  ASSERT_TRUE(store.InsertContact(Contact("sip:o'brien@example.org", "Sean", "Friends")));
  ASSERT_TRUE(store.DeleteContact("sip:ann@example.org"));
  ASSERT_EQ(ContactsBackup::Export(data, dir.path()), ContactsBackup::ExportResult::kDone);
  EXPECT_EQ(BackupRows(backup), Rows(data));
  // One row was added and one deleted since the first export, so a backup that merged instead of
  // replacing would hold two rows, not one.
  EXPECT_EQ(Rows(data).size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(backup + ".part"));
}

TEST_F(ContactsBackupTest, AFailedExportKeepsThePreviousBackup) {
  ASSERT_TRUE(store.InsertContact(Contact("sip:ann@example.org", "Ann", "Work")));
  ASSERT_EQ(ContactsBackup::Export(data, dir.path()), ContactsBackup::ExportResult::kDone);
  const std::string backup = dir / "Wrenfoil_Back.db";
  // Taken while the backup holds Ann alone. Bob is stored afterwards, so an export that got
  // through in spite of its error would show up as a second row.
  const std::vector<std::string> before = BackupRows(backup);
  ASSERT_TRUE(store.InsertContact(Contact("sip:bob@example.org", "Bob", "Work")));

  // A folder we may not write to (for root, whom modes do not stop, something in the way
  // of the new file).
  chmod(dir.path().c_str(), 0555);
  std::filesystem::create_directories(backup + ".part/in-the-way");
  EXPECT_EQ(ContactsBackup::Export(data, dir.path()), ContactsBackup::ExportResult::kCreateFailed);
  chmod(dir.path().c_str(), 0755);
  std::filesystem::remove_all(backup + ".part");
  EXPECT_EQ(BackupRows(backup), before);

  // The copy fails when the rows cannot be read.
  HalvSQL empty;
  // This database has no tables at all, which differs from an empty Contacts table: the target can
  // be created, but reading the source fails.
  ASSERT_TRUE(empty.Open(dir / "Empty.db"));
  EXPECT_EQ(ContactsBackup::Export(empty, dir.path()), ContactsBackup::ExportResult::kCopyFailed);
  EXPECT_EQ(BackupRows(backup), before);
  EXPECT_FALSE(std::filesystem::exists(backup + ".part"));
}

TEST_F(ContactsBackupTest, ImportStoresNewSipKeysOnceWithTheirGroups) {
  ContactRecord outside = Contact("SIP:eve@example.org", "Eve", "");
  outside.icon = dir / "Data.db";  // a regular file, but not an avatar
  ContactRecord noNick = Contact("sip:ann@example.org", "Ann", "Work", 0);
  // Of these eight rows two may be stored, Ann and Eve. Bob's key is already in the main database,
  // and the last five keys are malformed: no scheme, a blank, angle brackets, nothing after the
  // scheme, a trailing tab.
  const std::string path =
      MakeBackup("backup.db", {noNick, Contact("sip:bob@example.org", "Bob", "Family"), outside,
                               Contact("bob@example.org", "NoScheme", "Work"), Contact("sip:a b@x", "Blank", "Work"),
                               Contact("sip:<x>", "Angle", "Work"), Contact("sip:", "Empty", "Work"),
                               Contact("sip:bob@example.org\t", "Tab", "Work")});
  ASSERT_TRUE(store.InsertContact(Contact("sip:bob@example.org", "Stored", "Friends")));

  std::vector<ContactRecord> added;
  ASSERT_EQ(Import(path, added), ContactsBackup::ImportResult::kDone);
  std::vector<std::string> shown;
  for (const ContactRecord& c : added)
    shown.push_back(c.DisplayName() + "|" + c.sipUri + "|" + c.groupName + "|" + c.icon + "|" +
                    std::to_string(c.subscribed) + "|" + std::to_string(c.subscribeId));
  // Eve's upper-case scheme is accepted and kept as written, her empty group becomes Friends, and
  // her icon outside the avatars folder becomes the default. Ann keeps her icon and her subscribed
  // value 0.
  EXPECT_EQ(shown, (std::vector<std::string>{"Ann Lee|sip:ann@example.org|Work|" + avatars + "/face03.ico|0|0",
                                             "Eve Lee|SIP:eve@example.org|Friends|" + defaultIcon + "|1|0"}));
  std::vector<std::string> groups;
  ASSERT_TRUE(store.LoadGroupNames(groups));
  // Family is absent because its one contact was skipped: a group comes in with a stored contact,
  // not with a rejected row.
  EXPECT_EQ(groups, (std::vector<std::string>{"Friends", "Work"}));
  // The stored contact is left as it was; the new rows keep their other texts.
  EXPECT_EQ(store.GetContact("sip:bob@example.org")->firstName, "Stored");
  EXPECT_EQ(store.GetContact("sip:ann@example.org")->email, "Ann's@example.org");
  EXPECT_EQ(Rows(data).size(), 3u);

  // Importing again, or importing one's own export, changes nothing.
  const std::vector<std::string> before = Rows(data);
  // The list still holds Ann and Eve from the first import, so the empty check below also requires
  // Import to clear what the caller passes in.
  ASSERT_EQ(Import(path, added), ContactsBackup::ImportResult::kDone);
  EXPECT_TRUE(added.empty());
  ASSERT_EQ(ContactsBackup::Export(data, dir.path()), ContactsBackup::ExportResult::kDone);
  ASSERT_EQ(Import(dir / "Wrenfoil_Back.db", added), ContactsBackup::ImportResult::kDone);
  EXPECT_TRUE(added.empty());
  EXPECT_EQ(Rows(data), before);
}

TEST_F(ContactsBackupTest, AnIconThatIsNoRegularFileGivesTheDefaultAtOnce) {
  const std::string fifo = avatars + "/face05.ico";
  // Opening a pipe for reading normally blocks until a writer appears, and none does here, so an
  // import that opened the icon to check it would hang.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ContactRecord c = Contact("sip:ann@example.org", "Ann", "Work");
  c.icon = fifo;
  ContactRecord climbing = Contact("sip:bob@example.org", "Bob", "Work");
  // Three steps up from Skins/Wrenfoil/avatars lead to Data.db, a regular file that exists. The
  // path still begins with the avatars folder, so comparing prefixes alone would accept it.
  climbing.icon = avatars + "/../../../Data.db";
  std::vector<ContactRecord> added;
  ASSERT_EQ(Import(MakeBackup("fifo.db", {c, climbing}), added), ContactsBackup::ImportResult::kDone);
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0].icon, defaultIcon);
  EXPECT_EQ(added[1].icon, defaultIcon);
  EXPECT_EQ(store.GetContactIcon("sip:ann@example.org"), defaultIcon);
}

TEST_F(ContactsBackupTest, FilesThatAreNoBackupAreRefused) {
  std::vector<ContactRecord> added;
  HalvSQL backup;
  // Not a database.
  std::ofstream(dir / "text.db") << "just some text, long enough to be read as a header of some kind";
  // Opening succeeds even for plain text; the refusal is expected from Import, as a result the
  // caller can tell apart from a failed open.
  ASSERT_TRUE(backup.OpenUntrusted(dir / "text.db", 1000));
  EXPECT_EQ(ContactsBackup::Import(backup, data, avatars, defaultIcon, added), ContactsBackup::ImportResult::kNotABackup);
  // A named pipe is not opened at all.
  ASSERT_EQ(mkfifo((dir / "pipe.db").c_str(), 0600), 0);
  EXPECT_FALSE(backup.OpenUntrusted(dir / "pipe.db", 1000));
  EXPECT_FALSE(backup.OpenUntrusted(dir / "missing.db", 1000));

  // No Contacts table, or a view of that name.
  {
    HalvSQL other;
    ASSERT_TRUE(other.Open(dir / "other.db"));
    ASSERT_TRUE(other.Exec("create table Groups(GroupName char(128) primary key)"));
    ASSERT_TRUE(other.Open(dir / "view.db"));
    // The view answers to the name Contacts and has a SIPUri column, so a check that merely looked
    // for the name would take it for a backup.
    ASSERT_TRUE(other.Exec("create view Contacts as select 'sip:a@b' as SIPUri"));
  }
  for (const char* name : {"other.db", "view.db"}) {
    ASSERT_TRUE(backup.OpenUntrusted(dir / name, 1000));
    EXPECT_EQ(ContactsBackup::Import(backup, data, avatars, defaultIcon, added),
              ContactsBackup::ImportResult::kNotABackup)
        << name;
  }
  EXPECT_TRUE(Rows(data).empty());
}

TEST_F(ContactsBackupTest, AStatementOnAnUntrustedFileStopsAtTheTimeLimit) {
  {
    HalvSQL maker;
    ASSERT_TRUE(maker.Open(dir / "loop.db"));
    // The recursion has no end condition (1, 2, 3 and so on), and count(*) needs the last row
    // before it can return. Creating the view does not run the query, so this statement finishes.
    ASSERT_TRUE(maker.Exec("create view Loop as with recursive n(i) as (select 1 union all select i + 1 from n) "
                           "select count(*) from n"));
  }
  HalvSQL backup;
  // The 200 ms given at opening must also bound statements run later on this connection, which is
  // what the Exec below relies on to return false.
  ASSERT_TRUE(backup.OpenUntrusted(dir / "loop.db", 200));
  // Without the limit this would never end (the test's own timeout would stop it).
  EXPECT_FALSE(backup.Exec("select * from Loop"));
}

}  // namespace
