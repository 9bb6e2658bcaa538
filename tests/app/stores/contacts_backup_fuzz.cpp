// A backup chosen for import may hold any bytes: read as a database image, through the
// whole import into a fresh main database, nothing may crash, hang or store a bad key.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "app/stores/contacts_backup.h"
#include "app/stores/contacts_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  HalvSQL backup;
  if (!backup.OpenUntrustedImage(std::string_view(reinterpret_cast<const char*>(bytes), size), 200)) return 0;
  HalvSQL data;
  if (!data.Open(":memory:")) __builtin_trap();
  ContactsStore store(data);
  store.CreateGroupsTable();
  store.PrepareContacts();
  std::vector<ContactRecord> added;
  if (ContactsBackup::Import(backup, data, "/nonexistent/avatars", "/nonexistent/avatars/face01.ico", added) ==
      ContactsBackup::ImportResult::kDone) {
    for (const ContactRecord& c : added) {
      if (!ContactsBackup::IsSipAddress(c.sipUri) || c.subscribeId != 0 || c.groupName.empty()) __builtin_trap();
      if (c.icon != "/nonexistent/avatars/face01.ico") __builtin_trap();
    }
  }
  return 0;
}
