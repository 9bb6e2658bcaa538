#pragma once
// The contacts' two tables of Data.db, Groups and Contacts: loading, publishing rows and
// every change the contacts windows make. Seven text columns hold Base64 (URL-safe
// alphabet, '.' padding): the group names, FirstName, LastName, NickName, JobTitle,
// GroupName and Icon; this store encodes and decodes them, so its callers see plain text.
// Keys, e-mail addresses and phone numbers are stored as they are.
//
// Thread: GUI thread only, like the connection it works on.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/stores/halv_sql.h"

struct BackupRow;

// One Contacts row, texts decoded.
struct ContactRecord {
  std::string sipUri;  // the key
  std::string email;
  std::string homePhone;
  std::string workPhone;
  std::string mobilePhone;
  std::string firstName;
  std::string lastName;
  std::string nickName;
  std::string jobTitle;
  std::string groupName;
  std::string icon;  // full path of the avatar icon file
  int blocked = 0;
  int subscribed = 1;
  int acceptedSubscribed = 0;
  long subscribeId = 0;

  // The nickname when there is one, else first name, one blank, last name.
  std::string DisplayName() const;
  static std::string DisplayName(const std::string& first, const std::string& last, const std::string& nick);
};

// A row of the publishing query.
struct PublishRow {
  std::string sipUri;
  bool accepted = false;
  long subscribeId = 0;
};

class ContactsStore {
 public:
  static constexpr char kDefaultGroup[] = "Friends";

  explicit ContactsStore(HalvSQL& db) : db_(db) {}

  // Creates Groups; when it was made here (a new database), stores the default group.
  // True when the table was made.
  bool CreateGroupsTable();
  // Every group name in the table's order; empty names are left out. False when the
  // query fails.
  bool LoadGroupNames(std::vector<std::string>& names);

  // Creates Contacts when missing and ends every subscription id of the last sign-in.
  void PrepareContacts();
  // Every contact in the table's order; each row's columns found by name without regard
  // to case, a NULL or missing column left at the record's default. False when the query
  // fails.
  bool LoadContacts(std::vector<ContactRecord>& contacts);
  bool LoadPublishRows(std::vector<PublishRow>& rows);

  // Stores the group unless it is stored already. False for an empty name or when the
  // row is not there afterwards.
  bool AddGroupRow(const std::string& name);
  bool DeleteGroupRow(const std::string& name);
  // In one transaction: the old row goes, the new one is stored, and the contacts of the
  // old group move to the new one. False, with nothing changed, on any failure.
  bool RenameGroup(const std::string& oldName, const std::string& newName);

  // True when the key is stored; a failing query also counts as stored, so nothing is
  // written over a row that could not be seen.
  bool ContactExists(const std::string& key);
  bool InsertContact(const ContactRecord& contact);
  // Names, phones, e-mail, group and icon of the stored row with the record's key.
  bool UpdateContact(const ContactRecord& contact);
  bool DeleteContact(const std::string& key);
  std::optional<ContactRecord> GetContact(const std::string& key);
  // The decoded icon path; empty for an empty key or without a row.
  std::string GetContactIcon(const std::string& key);
  // Out values untouched when the row or a column is missing. False when the query fails.
  bool GetSubscriptionState(const std::string& key, long& subscribeId, int& accepted, int& subscribed);
  enum class Phone { Home, Work, Mobile };
  // The stored number as typed; empty without a row.
  std::string GetPhone(const std::string& key, Phone phone);
  bool SetAcceptance(const std::string& key, bool accepted, long subscribeId);
  bool SetContactGroup(const std::string& key, const std::string& group);
  bool ClearSubscribeId(const std::string& key);
  bool SetSubscribeId(const std::string& key, long subscribeId);

  // One Contacts row (any column set, names matched without regard to case).
  static ContactRecord ReadContactRow(int columnCount, const char* const* values, const char* const* names);
  // A row as stored (Base64 texts) and back.
  static ContactRecord FromStored(const BackupRow& row);
  static BackupRow ToStored(const ContactRecord& contact);
  HalvSQL& db() { return db_; }

 private:
  bool GroupRowExists(const std::string& encoded, bool& exists);

  HalvSQL& db_;
};
