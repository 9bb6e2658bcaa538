#pragma once
// The contacts backup "Wrenfoil_Back.db": an SQLite file with one Contacts table of the
// main database's own shape, its rows copied column for column (the Base64 texts stay
// encoded). Export writes a temporary file in one transaction and renames it into place,
// so a failed export leaves the previous backup as it was; import reads a file the user
// chose, which is trusted for nothing (see HalvSQL::OpenUntrusted).
//
// Thread: GUI thread only, like the connections it works on.

#include <string>
#include <string_view>
#include <vector>

#include "app/stores/contacts_store.h"
#include "app/stores/halv_sql.h"

// One Contacts row as stored: seven of its texts are Base64.
struct BackupRow {
  std::string sipUri;
  std::string email;
  std::string homePhone;
  std::string workPhone;
  std::string mobilePhone;
  std::string firstName;  // Base64, as are the next five
  std::string lastName;
  std::string nickName;
  std::string jobTitle;
  std::string groupName;
  std::string icon;
  int blocked = 0;
  int subscribed = 1;
  int acceptedSubscribed = 0;
  long subscribeId = 0;
};

class ContactsBackup {
 public:
  static constexpr char kFileName[] = "Wrenfoil_Back.db";
  // How long an import may read the chosen file.
  static constexpr int kImportTimeLimitMs = 5000;

  enum class ExportResult { kDone, kCreateFailed, kCopyFailed };
  // Every Contacts row of data into folder/Wrenfoil_Back.db. kCreateFailed when the new
  // file cannot be made (a read-only folder); kCopyFailed when a row, the commit or the
  // rename failed. Either way an earlier backup stays untouched.
  static ExportResult Export(HalvSQL& data, const std::string& folder);

  // One Contacts row (any column set, names matched without regard to case).
  static BackupRow ReadRow(int columnCount, const char* const* values, const char* const* names);
  // Every row of db's Contacts table, in the table's order; each row's columns found by
  // name without regard to case, a missing or NULL one left at its default. False when
  // Contacts is not a table or the query fails (rows is then untouched).
  static bool ReadRows(HalvSQL& db, std::vector<BackupRow>& rows);
  // Stores the row as it stands.
  static bool InsertRow(HalvSQL& db, const BackupRow& row);

  enum class ImportResult { kDone, kNotABackup, kNotStored };
  // Stores, in one transaction on data, every row of backup whose key is a SIP address not
  // stored yet (rows with other keys are skipped), with its subscription id 0, its group
  // stored when missing ("Friends" for none) and its icon kept only when it is a regular
  // file inside avatarFolder (defaultIcon otherwise). added: the stored contacts, decoded,
  // in the backup's order. kNotABackup when backup has no Contacts table or cannot be read;
  // kNotStored, with nothing changed, when the transaction fails.
  static ImportResult Import(HalvSQL& backup, HalvSQL& data, const std::string& avatarFolder,
                             const std::string& defaultIcon, std::vector<ContactRecord>& added);

  // A key worth importing: "sip:" in any case followed by an address of at most 1024
  // bytes holding no blanks, control characters or any of <>".
  static bool IsSipAddress(std::string_view key);
};
