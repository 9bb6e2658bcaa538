/*
 * Runs a contacts and groups store on SQLite files in a temporary folder and checks what it
 * writes, what it reads back and what it answers when the database refuses. The fixture opens a
 * file, makes the groups table and then prepares the contacts, the same two calls that a later
 * sign-in repeats on a filled database. Tests hand plain text to the store and look at the tables
 * with raw SQL, so the encoded form on disk is pinned as well as the round trip. Raw inserts go
 * the other way and give the store rows it did not write.
 */
#include "app/stores/contacts_store.h"

#include <gtest/gtest.h>

#include "app/stores/contacts_sql.h"
#include "support/temp_dir.h"

namespace {

using halvero::test::TempDir;

class ContactsStoreTest : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp keeps the test body from running, so no test works on a database that
  // did not open.
  void SetUp() override {
    ASSERT_TRUE(db.Open(dir / "Data.db"));
    store.CreateGroupsTable();
    store.PrepareContacts();
  }
  // Sets the texts most checks compare and leaves phones, nickname and subscription fields at the
  // record's defaults. A test that needs one of those sets it on the copy it gets.
  static ContactRecord Contact(std::string key, std::string group = "Friends") {
    ContactRecord c;
    c.sipUri = std::move(key);
    c.firstName = "Ann";
    c.lastName = "Lee";
    c.groupName = std::move(group);
    c.icon = "/skin/avatars/face01.ico";
    return c;
  }
  // Gives the first column of each row. A NULL becomes "<null>" so that it cannot pass for an
  // empty text. The query is checked with EXPECT because ASSERT cannot be used in a function that
  // returns a value.
  std::vector<std::string> Column(SqlText sql) {
    SqlTable table;
    EXPECT_TRUE(db.GetTable(sql, {}, table));
    std::vector<std::string> out;
    for (const auto& row : table.rows) out.push_back(row.at(0).value_or("<null>"));
    return out;
  }

  // The store is built on db, and members go in reverse order: first the store, then db, then the
  // folder object that the file lies in.
  TempDir dir;
  HalvSQL db;
  ContactsStore store{db};
};

TEST_F(ContactsStoreTest, ANewDatabaseGetsTheDefaultGroupOnceAndSubscriptionIdsResetAtEachLoad) {
  // The group name is stored encoded, with dots at the end as padding. LoadGroupNames below gives
  // the same row back as "Friends".
  EXPECT_EQ(Column("select GroupName from Groups"), std::vector<std::string>{"RnJpZW5kcw.."});
  ContactRecord c = Contact("sip:ann@example.org");
  // Not zero, so that the 0 expected after the next sign-in differs from what was handed in.
  c.subscribeId = 9;
  ASSERT_TRUE(store.InsertContact(c));

  // The next sign-in on the same database.
  EXPECT_FALSE(store.CreateGroupsTable());
  store.PrepareContacts();
  std::vector<std::string> groups;
  ASSERT_TRUE(store.LoadGroupNames(groups));
  EXPECT_EQ(groups, std::vector<std::string>{"Friends"});
  std::vector<ContactRecord> contacts;
  ASSERT_TRUE(store.LoadContacts(contacts));
  ASSERT_EQ(contacts.size(), 1u);
  EXPECT_EQ(contacts[0].subscribeId, 0);
}

// A nickname that is not empty wins alone. Otherwise the name is first, one blank, last, and the
// blank stays when a part is missing: two empty names give " ", and "Ann" without a last name
// gives "Ann ".
TEST_F(ContactsStoreTest, DisplayNames) {
  struct Case {
    const char* first;
    const char* last;
    const char* nick;
    const char* shown;
  } cases[] = {
      {"Ann", "Lee", "", "Ann Lee"},
      {"Ann", "Lee", "Al", "Al"},
      {"", "", "", " "},
      {"Ann", "", "", "Ann "},
  };
  for (const Case& c : cases) EXPECT_EQ(ContactRecord::DisplayName(c.first, c.last, c.nick), c.shown) << c.shown;
}

// Rows as an earlier version wrote them, literals and all: the schema and the encodings
// are what this store reads and writes.
TEST_F(ContactsStoreTest, ADatabaseMadeWithTheOriginalTextsOpensUnchanged) {
  // A second database beside the fixture's, filled only by raw statements, so nothing in it has
  // passed through the store's own encoding.
  HalvSQL old;
  ASSERT_TRUE(old.Open(dir / "Old.db"));
  ASSERT_TRUE(old.Exec("create table Groups(GroupName char(128) primary key)"));
  ASSERT_TRUE(old.Exec("insert into Groups(GroupName) values('RnJpZW5kcw..')"));
  ASSERT_TRUE(old.Exec("insert into Groups(GroupName) values('V29yaw..')"));
  ASSERT_TRUE(old.Exec(contacts_sql::kCreateContacts));
  // Names, job title, group and icon are encoded here, while the address, mail and phones are
  // plain. The subscribeid of 4 is there to be reset by the load.
  ASSERT_TRUE(old.Exec(
      "insert into Contacts(SIPUri, Email, HomePhone, WorkPhone, MobilePhone, FirstName, LastName, NickName, "
      "JobTitle, GroupName, Icon, blocked, subscribed, acceptedsubscribed, subscribeid) values('sip:bob@pbx:5070', "
      "'bob@mail', '100', '200', '300', 'Qm9i', 'U21pdGg.', '', 'Q0VP', 'V29yaw..', "
      "'L3NraW4vYXZhdGFycy9mYWNlMDIuaWNv', 0, 1, 1, 4)"));
  // SQLite keeps the text of each create statement in sqlite_master. The same query at the end
  // must give equal rows, which shows that the store neither rebuilt nor altered a table it found.
  // Sorting by name keeps the two lists comparable.
  SqlTable before;
  ASSERT_TRUE(old.GetTable("select sql from sqlite_master order by name", {}, before));

  ContactsStore s(old);
  // False means here that the table was there already. The two groups read below are just those
  // inserted by hand, so no default group was added a second time.
  EXPECT_FALSE(s.CreateGroupsTable());
  s.PrepareContacts();
  std::vector<std::string> groups;
  ASSERT_TRUE(s.LoadGroupNames(groups));
  EXPECT_EQ(groups, (std::vector<std::string>{"Friends", "Work"}));
  std::vector<ContactRecord> contacts;
  ASSERT_TRUE(s.LoadContacts(contacts));
  ASSERT_EQ(contacts.size(), 1u);
  const ContactRecord& bob = contacts[0];
  EXPECT_EQ(bob.sipUri, "sip:bob@pbx:5070");
  EXPECT_EQ(bob.DisplayName(), "Bob Smith");
  EXPECT_EQ(bob.jobTitle, "CEO");
  EXPECT_EQ(bob.groupName, "Work");
  EXPECT_EQ(bob.icon, "/skin/avatars/face02.ico");
  // The reset touches the id alone: the acceptance stored beside it is still 1.
  EXPECT_EQ(bob.acceptedSubscribed, 1);
  EXPECT_EQ(bob.subscribeId, 0);  // reset at the load
  EXPECT_EQ(s.GetPhone(bob.sipUri, ContactsStore::Phone::Work), "200");

  // What this version writes reads back with the literals an earlier version used.
  ContactRecord ann = Contact("sip:ann@pbx");
  ann.groupName = "Work";
  ASSERT_TRUE(s.InsertContact(ann));
  EXPECT_EQ(s.GetContact("sip:ann@pbx")->DisplayName(), "Ann Lee");
  SqlTable raw;
  // Reads the new row past the store. The subscribed value is 1 although the test did not set it,
  // and typeof shows that the id lies in the file as a number, not as text.
  ASSERT_TRUE(old.GetTable("select FirstName, GroupName, subscribed, typeof(subscribeid) from Contacts where "
                           "SIPUri = 'sip:ann@pbx'",
                           {}, raw));
  EXPECT_EQ(raw.rows.at(0), (std::vector<std::optional<std::string>>{"QW5u", "V29yaw..", "1", "integer"}));
  SqlTable after;
  ASSERT_TRUE(old.GetTable("select sql from sqlite_master order by name", {}, after));
  EXPECT_EQ(after.rows, before.rows);
}

TEST_F(ContactsStoreTest, ANullColumnDoesNotTakeThePreviousRowsValue) {
  ASSERT_TRUE(store.InsertContact(Contact("sip:a@h")));
  // Leaves every column but two NULL. The full contact is inserted first on purpose: if values
  // were carried from row to row, "Ann" and her icon would turn up in this one.
  ASSERT_TRUE(db.Exec("insert into Contacts(SIPUri, GroupName) values('sip:b@h', 'RnJpZW5kcw..')"));
  std::vector<ContactRecord> contacts;
  ASSERT_TRUE(store.LoadContacts(contacts));
  ASSERT_EQ(contacts.size(), 2u);
  EXPECT_EQ(contacts[1].sipUri, "sip:b@h");
  EXPECT_EQ(contacts[1].firstName, "");
  EXPECT_EQ(contacts[1].icon, "");
  EXPECT_EQ(contacts[1].DisplayName(), " ");
}

TEST_F(ContactsStoreTest, KeysWithQuotesAndSemicolonsStayOneValue) {
  // Pasted into the statement text, the quote after the o would end the value early. The key has
  // to be bound as a value to come back whole.
  const std::string key = "sip:o'brien'); drop table Contacts; --@h";
  ContactRecord c = Contact(key);
  c.homePhone = "0'1";
  ASSERT_TRUE(store.InsertContact(c));
  EXPECT_TRUE(store.ContactExists(key));
  // This is the part of the key before its quote. Finding it would mean that the key had been cut
  // there.
  EXPECT_FALSE(store.ContactExists("sip:o"));
  EXPECT_EQ(store.GetPhone(key, ContactsStore::Phone::Home), "0'1");
  EXPECT_EQ(store.GetContactIcon(key), "/skin/avatars/face01.ico");
  ASSERT_TRUE(store.SetSubscribeId(key, -5));
  long id = 0;
  // Both start at -1, a value not expected back, so the 0 and the 1 below must have been written
  // by the call.
  int accepted = -1, subscribed = -1;
  ASSERT_TRUE(store.GetSubscriptionState(key, id, accepted, subscribed));
  EXPECT_EQ(id, -5);
  EXPECT_EQ(accepted, 0);
  EXPECT_EQ(subscribed, 1);
  ASSERT_TRUE(store.SetContactGroup(key, "Wo'rk"));
  EXPECT_EQ(store.GetContact(key)->groupName, "Wo'rk");
  ASSERT_TRUE(store.DeleteContact(key));
  EXPECT_FALSE(store.ContactExists(key));
  // The count also shows that the table still exists, since the query would fail without it.
  EXPECT_EQ(Column("select count(*) from Contacts"), std::vector<std::string>{"0"});
}

TEST_F(ContactsStoreTest, PublishRowsCarryAcceptanceAndId) {
  // Accepted contacts with a positive, a zero and a negative id, and one not accepted that has an
  // id. All four must be loaded, so neither value works as a filter.
  struct {
    const char* key;
    int accepted;
    long id;
  } rows[] = {{"sip:a@h", 1, 7}, {"sip:b@h", 1, 0}, {"sip:c@h", 1, -5}, {"sip:d@h", 0, 3}};
  for (const auto& r : rows) {
    ContactRecord c = Contact(r.key);
    c.acceptedSubscribed = r.accepted;
    ASSERT_TRUE(store.InsertContact(c));
    ASSERT_TRUE(store.SetAcceptance(r.key, r.accepted == 1, r.id));
  }
  std::vector<PublishRow> got;
  ASSERT_TRUE(store.LoadPublishRows(got));
  ASSERT_EQ(got.size(), std::size(rows));
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].sipUri, rows[i].key);
    EXPECT_EQ(got[i].accepted, rows[i].accepted == 1);
    EXPECT_EQ(got[i].subscribeId, rows[i].id);
  }
  // The vector is used again without being emptied. If the load appended, got[0] would still show
  // the old id 7.
  ASSERT_TRUE(store.ClearSubscribeId("sip:a@h"));
  ASSERT_TRUE(store.LoadPublishRows(got));
  EXPECT_EQ(got[0].subscribeId, 0);
}

TEST_F(ContactsStoreTest, GroupRowsAndRenameCarryingTheContacts) {
  EXPECT_FALSE(store.AddGroupRow(""));
  ASSERT_TRUE(store.AddGroupRow("Work"));
  ASSERT_TRUE(store.AddGroupRow("Work"));  // stored once
  ASSERT_TRUE(store.InsertContact(Contact("sip:a@h", "Work")));
  ASSERT_TRUE(store.InsertContact(Contact("sip:b@h", "Friends")));
  // The group's name is in its own row and in each member contact, and both must change together.
  // The contact in "Friends" is there to show that others keep theirs.
  ASSERT_TRUE(store.RenameGroup("Work", "Office"));
  std::vector<std::string> groups;
  ASSERT_TRUE(store.LoadGroupNames(groups));
  EXPECT_EQ(groups, (std::vector<std::string>{"Friends", "Office"}));
  EXPECT_EQ(store.GetContact("sip:a@h")->groupName, "Office");
  EXPECT_EQ(store.GetContact("sip:b@h")->groupName, "Friends");

  // A database that refuses writes changes nothing, and says so.
  ASSERT_TRUE(db.Exec("PRAGMA query_only = 1"));
  EXPECT_FALSE(store.RenameGroup("Office", "Home"));
  EXPECT_FALSE(store.InsertContact(Contact("sip:c@h")));
  EXPECT_FALSE(store.AddGroupRow("Home"));
  // Writing is allowed again before the check. Group list and contact still say "Office", so the
  // refused rename left no half done.
  ASSERT_TRUE(db.Exec("PRAGMA query_only = 0"));
  ASSERT_TRUE(store.LoadGroupNames(groups));
  EXPECT_EQ(groups, (std::vector<std::string>{"Friends", "Office"}));
  EXPECT_EQ(store.GetContact("sip:a@h")->groupName, "Office");

  ASSERT_TRUE(store.DeleteGroupRow("Office"));
  ASSERT_TRUE(store.LoadGroupNames(groups));
  EXPECT_EQ(groups, std::vector<std::string>{"Friends"});
}

TEST_F(ContactsStoreTest, ExistenceCountsAFailingQueryAsFound) {
  EXPECT_FALSE(store.ContactExists("sip:x@h"));
  db.Close();
  // With the database closed the query cannot run, and the answer is true. A caller may take false
  // as proof that the key is free, but true does not prove that a row exists.
  EXPECT_TRUE(store.ContactExists("sip:x@h"));
}

}  // namespace
