/*
 * Copies the Contacts table between the main database and a separate SQLite file. Both directions
 * load the source with ReadRows, which passes each result row to ReadRow, and write with
 * InsertRow, so a row travels as a BackupRow with its Base64 texts still encoded. Export fills a
 * partial file and renames it only after the commit. Import filters and adjusts the rows inside
 * one transaction on the main database, and hands out the decoded contacts only once that has
 * committed.
 */
#include "app/stores/contacts_backup.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "app/shell/halv_utility.h"
#include "app/stores/contacts_sql.h"

namespace {

// A view named Contacts gives no row here, so ReadRows refuses it before it runs the select.
constexpr char kIsContactsTable[] = "select type from sqlite_master where name = 'Contacts' and type = 'table'";

bool Named(const char* name, std::string_view wanted) {
  return name && HalvUtility::CompareNoCase(name, wanted) == 0;
}

// Stored integers are read as the original did: leading digits, 0 for anything else.
long ToLong(const char* text) {
  // strtol reports overflow only through errno, so it is cleared first: "12abc" gives 12, "abc"
  // gives 0, and a number too large for a long gives 0 instead of the clamped limit.
  errno = 0;
  const long value = std::strtol(text, nullptr, 10);
  return errno == 0 ? value : 0;
}

}  // namespace

ContactsBackup::ExportResult ContactsBackup::Export(HalvSQL& data, const std::string& folder) {
  const std::string target = folder + "/" + kFileName;
  const std::string partial = target + ".part";
  std::error_code error;
  // A partial file left by an interrupted export would already hold a Contacts table, and the
  // create statement below would fail on it.
  std::filesystem::remove(partial, error);
  {
    // This block ends the connection's lifetime before the rename below moves the file.
    HalvSQL backup;
    if (!backup.Open(partial)) return ExportResult::kCreateFailed;
    std::vector<BackupRow> rows;
    bool ok = backup.Exec(contacts_sql::kCreateContacts) && ReadRows(data, rows);
    if (ok) {
      SqlTransaction transaction(backup);
      ok = transaction.Started();
      for (std::size_t i = 0; ok && i < rows.size(); ++i) ok = InsertRow(backup, rows[i]);
      ok = ok && transaction.Commit();
    }
    if (!ok) {
      backup.Close();
      std::filesystem::remove(partial, error);
      return ExportResult::kCopyFailed;
    }
  }
  std::filesystem::rename(partial, target, error);
  if (error) {
    std::filesystem::remove(partial, error);
    return ExportResult::kCopyFailed;
  }
  return ExportResult::kDone;
}

BackupRow ContactsBackup::ReadRow(int columnCount, const char* const* values, const char* const* names) {
  BackupRow r;
  for (int i = 0; i < columnCount; ++i) {
    const char* v = values[i];
    const char* n = names[i];
    // A NULL keeps the field's default, so subscribed stays 1 instead of becoming 0.
    if (!v) continue;
    if (Named(n, "SIPUri")) r.sipUri = v;
    else if (Named(n, "Email")) r.email = v;
    else if (Named(n, "HomePhone")) r.homePhone = v;
    else if (Named(n, "WorkPhone")) r.workPhone = v;
    else if (Named(n, "MobilePhone")) r.mobilePhone = v;
    else if (Named(n, "FirstName")) r.firstName = v;
    else if (Named(n, "LastName")) r.lastName = v;
    else if (Named(n, "NickName")) r.nickName = v;
    else if (Named(n, "JobTitle")) r.jobTitle = v;
    else if (Named(n, "GroupName")) r.groupName = v;
    else if (Named(n, "Icon")) r.icon = v;
    else if (Named(n, "blocked")) r.blocked = static_cast<int>(ToLong(v));
    else if (Named(n, "subscribed")) r.subscribed = static_cast<int>(ToLong(v));
    else if (Named(n, "acceptedsubscribed")) r.acceptedSubscribed = static_cast<int>(ToLong(v));
    else if (Named(n, "subscribeid")) r.subscribeId = ToLong(v);
  }
  return r;
}

bool ContactsBackup::ReadRows(HalvSQL& db, std::vector<BackupRow>& rows) {
  bool isTable = false;
  if (!db.Exec(kIsContactsTable, {}, [&isTable](int, const char* const*, const char* const*) {
        isTable = true;
        return 0;
      }) ||
      !isTable)
    return false;
  // Rows collect in a local list, so a query that fails halfway leaves the caller's list as it
  // was.
  std::vector<BackupRow> found;
  const bool ok = db.Exec(contacts_sql::kSelectContacts, {},
                          [&found](int columns, const char* const* values, const char* const* names) {
                            found.push_back(ReadRow(columns, values, names));
                            return 0;
                          });
  if (ok) rows = std::move(found);
  return ok;
}

bool ContactsBackup::InsertRow(HalvSQL& db, const BackupRow& r) {
  return db.Exec(contacts_sql::kInsertContact,
                 {r.sipUri, r.email, r.homePhone, r.workPhone, r.mobilePhone, r.firstName, r.lastName, r.nickName,
                  r.jobTitle, r.groupName, r.icon, r.blocked, r.subscribed, r.acceptedSubscribed,
                  static_cast<std::int64_t>(r.subscribeId)});
}

namespace {

// An icon is shown by reading it: only a regular file of the avatars folder is read (a
// named pipe or device there, or any path elsewhere, could block or leak).
std::string SafeIcon(const std::string& icon, const std::string& avatarFolder, const std::string& defaultIcon) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (icon.empty()) return defaultIcon;
  // Both paths are resolved first, so a symbolic link or a ".." inside the icon's path cannot make
  // an outside file look like one in the folder.
  const fs::path folder = fs::weakly_canonical(avatarFolder, error);
  if (error) return defaultIcon;
  const fs::path file = fs::weakly_canonical(icon, error);
  if (error) return defaultIcon;
  // With the folder /u/avatars, /u/avatars/a.png becomes "a.png" and passes, /u/b.png becomes
  // "../b.png" and is refused, and the folder itself becomes ".". Files in subfolders pass too.
  const fs::path inside = file.lexically_relative(folder);
  if (inside.empty() || *inside.begin() == ".." || *inside.begin() == ".") return defaultIcon;
  return fs::is_regular_file(file, error) ? icon : defaultIcon;
}

}  // namespace

ContactsBackup::ImportResult ContactsBackup::Import(HalvSQL& backup, HalvSQL& data, const std::string& avatarFolder,
                                                   const std::string& defaultIcon, std::vector<ContactRecord>& added) {
  std::vector<BackupRow> rows;
  if (!ReadRows(backup, rows)) return ImportResult::kNotABackup;
  ContactsStore store(data);
  SqlTransaction transaction(data);
  if (!transaction.Started()) return ImportResult::kNotStored;
  std::vector<ContactRecord> stored;
  for (const BackupRow& row : rows) {
    // ContactExists also answers true when its query fails, so such a row is skipped rather than
    // inserted blindly.
    if (!IsSipAddress(row.sipUri) || store.ContactExists(row.sipUri)) continue;
    const ContactRecord original = ContactsStore::FromStored(row);
    ContactRecord contact = original;
    // A subscription id belongs to the sign-in that made it.
    contact.subscribeId = 0;
    if (contact.groupName.empty()) contact.groupName = ContactsStore::kDefaultGroup;
    contact.icon = SafeIcon(contact.icon, avatarFolder, defaultIcon);
    // The row to insert starts from the stored texts, not from the decoded contact, because
    // decoding and encoding again need not give back the same bytes.
    BackupRow copy = row;
    const BackupRow encoded = ContactsStore::ToStored(contact);
    copy.subscribeId = 0;
    // Texts that were not changed stay exactly as the backup stored them.
    if (original.groupName != contact.groupName) copy.groupName = encoded.groupName;
    if (original.icon != contact.icon) copy.icon = encoded.icon;
    // A second row with a key already taken in this import fails alone.
    if (!InsertRow(data, copy)) continue;
    // The group follows the insert, so a row that was refused does not leave a new group behind.
    if (!store.AddGroupRow(contact.groupName)) return ImportResult::kNotStored;
    stored.push_back(std::move(contact));
  }
  if (!transaction.Commit()) return ImportResult::kNotStored;
  // The caller's list changes only after the commit, so it does not name contacts that were not
  // stored.
  added = std::move(stored);
  return ImportResult::kDone;
}

bool ContactsBackup::IsSipAddress(std::string_view key) {
  // The limit of 1024 counts the "sip:" prefix, and "sip:" alone is refused. No '@' is required,
  // so "sip:a" passes.
  if (key.size() <= 4 || key.size() > 1024 || HalvUtility::CompareNoCase(key.substr(0, 4), "sip:") != 0) return false;
  for (const char c : key.substr(4)) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and fail the blank test; as
    // unsigned values they pass.
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f || c == '<' || c == '>' || c == '"') return false;
  }
  return true;
}
