/*
 * Reads and writes the Groups and Contacts tables through one database connection, turning stored
 * rows into ContactRecords and back. Names, job title, group and icon are Base64 in the tables and
 * plain text in memory; keys, e-mail and phone numbers are stored as they are. FromStored and
 * ToStored do this conversion for whole rows, using the backup code's row type, while the
 * single-column methods call Encode or Decode themselves. The list loaders replace the caller's
 * list only when their query succeeds. PrepareContacts creates the Contacts table that the other
 * contact methods need.
 */
#include "app/stores/contacts_store.h"

#include <cerrno>
#include <cstdlib>

#include "app/shell/halv_utility.h"
#include "app/stores/contacts_backup.h"
#include "app/stores/contacts_sql.h"

namespace {

std::string Encode(const std::string& text) { return HalvUtility::Base64Encode(text); }
std::string Decode(const char* text) { return text ? HalvUtility::Base64DecodeCStr(text) : std::string(); }

// Stored integers are read as the original did: leading digits, 0 for anything else.
long ToLong(const char* text) {
  // The NULL test comes first because strtol must not be given a null pointer.
  if (!text) return 0;
  errno = 0;
  const long value = std::strtol(text, nullptr, 10);
  return errno == 0 ? value : 0;
}

bool Named(const char* name, std::string_view wanted) {
  return name && HalvUtility::CompareNoCase(name, wanted) == 0;
}

}  // namespace

// The nickname wins when there is one; otherwise "Ann" and "Lee" give "Ann Lee". The blank is
// added even when a name is empty, so the result is never an empty string.
std::string ContactRecord::DisplayName(const std::string& first, const std::string& last, const std::string& nick) {
  if (!nick.empty()) return nick;
  return first + " " + last;
}

std::string ContactRecord::DisplayName() const { return DisplayName(firstName, lastName, nickName); }

// The create statement fails when the table exists, so the default group is added only to a new
// table, and one the user has deleted does not come back through here. The insert's result does
// not affect the return value.
bool ContactsStore::CreateGroupsTable() {
  if (!db_.Exec(contacts_sql::kCreateGroups)) return false;
  db_.Exec(contacts_sql::kInsertGroup, {Encode(kDefaultGroup)});
  return true;
}

bool ContactsStore::LoadGroupNames(std::vector<std::string>& names) {
  std::vector<std::string> found;
  const bool ok = db_.Exec(contacts_sql::kSelectGroups, {},
                           [&found](int columns, const char* const* values, const char* const*) {
                             for (int i = 0; i < columns; ++i) {
                               // NULL and empty names are left out, so the list can be shorter
                               // than the table.
                               if (values[i] && *values[i]) found.push_back(Decode(values[i]));
                             }
                             return 0;
                           });
  if (ok) names = std::move(found);
  return ok;
}

// The create statement comes first so that the reset has a table to work on; in a new table it
// changes no rows. Neither result is reported to the caller.
void ContactsStore::PrepareContacts() {
  // Fails when the table exists: that is the usual case.
  db_.Exec(contacts_sql::kCreateContacts);
  // Subscriptions do not outlive a sign-in.
  db_.Exec(contacts_sql::kResetSubscribeIds);
}

// Going through BackupRow keeps the matching of column names in one place, shared with the
// backup's import and export.
ContactRecord ContactsStore::ReadContactRow(int columnCount, const char* const* values, const char* const* names) {
  return FromStored(ContactsBackup::ReadRow(columnCount, values, names));
}

// The inverse of ToStored: the six texts decoded here are the six encoded there. A change to one
// must be made in the other, or stored rows will be read back wrongly.
ContactRecord ContactsStore::FromStored(const BackupRow& row) {
  ContactRecord r;
  r.sipUri = row.sipUri;
  r.email = row.email;
  r.homePhone = row.homePhone;
  r.workPhone = row.workPhone;
  r.mobilePhone = row.mobilePhone;
  r.firstName = Decode(row.firstName.c_str());
  r.lastName = Decode(row.lastName.c_str());
  r.nickName = Decode(row.nickName.c_str());
  r.jobTitle = Decode(row.jobTitle.c_str());
  r.groupName = Decode(row.groupName.c_str());
  r.icon = Decode(row.icon.c_str());
  r.blocked = row.blocked;
  r.subscribed = row.subscribed;
  r.acceptedSubscribed = row.acceptedSubscribed;
  r.subscribeId = row.subscribeId;
  return r;
}

bool ContactsStore::LoadContacts(std::vector<ContactRecord>& contacts) {
  std::vector<ContactRecord> found;
  const bool ok = db_.Exec(contacts_sql::kSelectContacts, {},
                           [&found](int columns, const char* const* values, const char* const* names) {
                             found.push_back(ReadContactRow(columns, values, names));
                             return 0;
                           });
  if (ok) contacts = std::move(found);
  return ok;
}

bool ContactsStore::LoadPublishRows(std::vector<PublishRow>& rows) {
  std::vector<PublishRow> found;
  const bool ok = db_.Exec(contacts_sql::kSelectPublishRows, {},
                           [&found](int columns, const char* const* values, const char* const* names) {
                             PublishRow row;
                             for (int i = 0; i < columns; ++i) {
                               // A NULL column leaves the PublishRow default in place.
                               if (!values[i]) continue;
                               if (Named(names[i], "SIPUri")) row.sipUri = values[i];
                               else if (Named(names[i], "acceptedsubscribed")) row.accepted = ToLong(values[i]) != 0;
                               else if (Named(names[i], "subscribeid")) row.subscribeId = ToLong(values[i]);
                             }
                             found.push_back(std::move(row));
                             return 0;
                           });
  if (ok) rows = std::move(found);
  return ok;
}

// Two answers: the return value tells whether the query ran, exists whether it found the row. The
// table holds encoded names, so the caller must pass the name already encoded.
bool ContactsStore::GroupRowExists(const std::string& encoded, bool& exists) {
  exists = false;
  return db_.Exec(contacts_sql::kSelectGroup, {encoded}, [&exists](int, const char* const*, const char* const*) {
    exists = true;
    return 0;
  });
}

// Adding a group that is already there counts as success. Looking first avoids the primary key
// error that a second insert would give, which could not be told from a real failure.
bool ContactsStore::AddGroupRow(const std::string& name) {
  if (name.empty()) return false;
  const std::string encoded = Encode(name);
  bool exists = false;
  if (!GroupRowExists(encoded, exists)) return false;
  return exists || db_.Exec(contacts_sql::kInsertGroup, {encoded});
}

// Removes the Groups row only; contacts keep the group name in their own rows. Deleting a name
// that is not stored still succeeds.
bool ContactsStore::DeleteGroupRow(const std::string& name) {
  if (name.empty()) return false;
  return db_.Exec(contacts_sql::kDeleteGroup, {Encode(name)});
}

// Renames in one transaction, so the group row and its contacts change together; each early return
// leaves without a commit. Renaming "Work" to an existing "Family" merges the two: the "Work" row
// goes, no insert is needed, and its contacts move to "Family".
bool ContactsStore::RenameGroup(const std::string& oldName, const std::string& newName) {
  if (oldName.empty() || newName.empty()) return false;
  SqlTransaction transaction(db_);
  if (!transaction.Started()) return false;
  const std::string oldEncoded = Encode(oldName);
  const std::string newEncoded = Encode(newName);
  bool exists = false;
  // The old row is deleted before the new name is looked up. If both names are equal, the lookup
  // then finds nothing and the insert puts the row back.
  if (!db_.Exec(contacts_sql::kDeleteGroup, {oldEncoded}) || !GroupRowExists(newEncoded, exists)) return false;
  if (!exists && !db_.Exec(contacts_sql::kInsertGroup, {newEncoded})) return false;
  if (!db_.Exec(contacts_sql::kMoveGroupContacts, {newEncoded, oldEncoded})) return false;
  return transaction.Commit();
}

// A failed query counts as found, so a caller that inserts only missing contacts holds back when
// the table cannot be read.
bool ContactsStore::ContactExists(const std::string& key) {
  bool found = false;
  const bool ok = db_.Exec(contacts_sql::kSelectKey, {key}, [&found](int, const char* const*, const char* const*) {
    found = true;
    return 0;
  });
  return found || !ok;
}

// SIPUri is the primary key, so this fails for a contact already stored; UpdateContact changes an
// existing one.
bool ContactsStore::InsertContact(const ContactRecord& c) {
  return ContactsBackup::InsertRow(db_, ToStored(c));
}

// The values fill BackupRow by position, so their order must follow its field order. Most fields
// are strings, and swapping two of them would still compile.
BackupRow ContactsStore::ToStored(const ContactRecord& c) {
  return {c.sipUri, c.email, c.homePhone, c.workPhone, c.mobilePhone,
                                         Encode(c.firstName), Encode(c.lastName), Encode(c.nickName),
                                         Encode(c.jobTitle), Encode(c.groupName), Encode(c.icon), c.blocked,
                                         c.subscribed, c.acceptedSubscribed, c.subscribeId};
}

// The values follow the order of the '?' marks in the statement, with the key last. The blocked
// flag and the subscription columns are left alone. An unknown key changes no row and still
// returns true.
bool ContactsStore::UpdateContact(const ContactRecord& c) {
  return db_.Exec(contacts_sql::kUpdateContact,
                  {Encode(c.firstName), Encode(c.lastName), Encode(c.nickName), c.email, c.homePhone, c.workPhone,
                   c.mobilePhone, Encode(c.jobTitle), Encode(c.groupName), Encode(c.icon), c.sipUri});
}

bool ContactsStore::DeleteContact(const std::string& key) { return db_.Exec(contacts_sql::kDeleteContact, {key}); }

std::optional<ContactRecord> ContactsStore::GetContact(const std::string& key) {
  std::optional<ContactRecord> found;
  // The query's result is not checked: found stays empty both for an unknown key and for a failed
  // query.
  db_.Exec(contacts_sql::kSelectContact, {key}, [&found](int columns, const char* const* values, const char* const* names) {
    found = ReadContactRow(columns, values, names);
    return 1;  // the first row is enough
  });
  return found;
}

// An empty result can mean no key, no such contact, no icon stored or a failed query.
std::string ContactsStore::GetContactIcon(const std::string& key) {
  if (key.empty()) return {};
  std::string icon;
  db_.Exec(contacts_sql::kSelectIcon, {key}, [&icon](int columns, const char* const* values, const char* const*) {
    if (columns > 0) icon = Decode(values[0]);
    return 0;
  });
  return icon;
}

// The outputs are written only from columns that hold a value. For an unknown key the call returns
// true and leaves all three as they were, so the caller must set them beforehand.
bool ContactsStore::GetSubscriptionState(const std::string& key, long& subscribeId, int& accepted, int& subscribed) {
  return db_.Exec(contacts_sql::kSelectSubscription, {key},
                  [&](int columns, const char* const* values, const char* const* names) {
                    for (int i = 0; i < columns; ++i) {
                      if (!values[i]) continue;
                      if (Named(names[i], "subscribeid")) subscribeId = ToLong(values[i]);
                      else if (Named(names[i], "acceptedsubscribed")) accepted = static_cast<int>(ToLong(values[i]));
                      else if (Named(names[i], "subscribed")) subscribed = static_cast<int>(ToLong(values[i]));
                    }
                    return 0;
                  });
}

std::string ContactsStore::GetPhone(const std::string& key, Phone phone) {
  // The statement fetches all three numbers, and the wanted one is picked by column name; anything
  // other than Home or Work means the mobile number.
  const char* column = phone == Phone::Home ? "HomePhone" : phone == Phone::Work ? "WorkPhone" : "MobilePhone";
  std::string number;
  db_.Exec(contacts_sql::kSelectPhones, {key}, [&](int columns, const char* const* values, const char* const* names) {
    for (int i = 0; i < columns; ++i) {
      if (values[i] && Named(names[i], column)) number = values[i];
    }
    return 0;
  });
  return number;
}

// One statement sets the acceptance and its subscription id, so the row never holds one without
// the other.
bool ContactsStore::SetAcceptance(const std::string& key, bool accepted, long subscribeId) {
  return db_.Exec(contacts_sql::kSetAcceptance, {accepted ? 1 : 0, static_cast<std::int64_t>(subscribeId), key});
}

// Changes only the contact's row. The Groups row for the name has to be added separately, with
// AddGroupRow.
bool ContactsStore::SetContactGroup(const std::string& key, const std::string& group) {
  return db_.Exec(contacts_sql::kSetContactGroup, {Encode(group), key});
}

// Sets the id of one contact to 0, the value PrepareContacts gives to all of them.
bool ContactsStore::ClearSubscribeId(const std::string& key) {
  return db_.Exec(contacts_sql::kClearSubscribeId, {key});
}

// Leaves acceptedsubscribed as it is; SetAcceptance writes both.
bool ContactsStore::SetSubscribeId(const std::string& key, long subscribeId) {
  return db_.Exec(contacts_sql::kSetSubscribeId, {static_cast<std::int64_t>(subscribeId), key});
}
