#pragma once
// The application's store operations on the Options table of Data.db and on the
// per-account Users.db files below <root>/Users/<MD5 of the SIP URI>/.
//
// Thread: GUI thread only, like the connections it works on.

#include <array>
#include <string>
#include <string_view>

#include "app/stores/account_info.h"
#include "app/stores/halv_sql.h"
#include "app/stores/options_info.h"

class WrenfoilStores {
 public:
  // userRoot: the per-user root with its trailing '/' (HalvUtility::GetUserRoot).
  WrenfoilStores(HalvSQL& dataDb, HalvSQL& usersDb, OptionsInfo& options, AccountInfo& account, std::string userRoot);

  // <root>data/Data.db and <root>Users/<key>/Users.db.
  std::string DataDatabasePath() const;
  std::string AccountDatabasePath(std::string_view sipUri) const;

  // Creates the Options table when missing and puts the default row in when the table is
  // empty, in one transaction. False when the table can be neither made nor read.
  bool EnsureOptionsTable();

  // Fills the options record from the Options row. False when the query fails; true with
  // the record unchanged when the table holds no row.
  bool LoadOptions();

  // One Options row into options: columns matched by name ignoring case, NULL values keep
  // the field; the recording folder and name columns are Base64-decoded. Returns 0.
  static int OnOptionsRow(OptionsInfo& options, int columnCount, const char* const* values,
                          const char* const* names);

  // Loads the account named by the options' AutoLoginSIPUri; a missing or unreadable
  // account database leaves the account record as it was.
  void LoadAutoLoginAccount();

  // Stores the account record in its Users.db (replacing that account's row, in one
  // transaction) and points AutoLoginSIPUri at it or clears it, after AutoSignIn. False,
  // with nothing of the account lost, when the record is incomplete (UserName, Password
  // or ProxyServer empty, ProxyPort below 1) or anything fails.
  bool SaveAccount();

  // The options dialog's fields of options (folders Base64-encoded), and the codec
  // dialogs' enabled and disabled lists, in the one Options row.
  bool SaveOptions(const OptionsInfo& options);
  bool SaveAudioCodecs(const std::array<std::string, 6>& enabled, const std::array<std::string, 6>& disabled);
  bool SaveVideoCodecs(const std::array<std::string, 3>& enabled, const std::array<std::string, 3>& disabled);

  // The device choices of the setup dialogs, in the one Options row.
  bool SaveAudioDeviceIds(int inputDeviceId, int outputDeviceId);
  bool SaveVideoDeviceId(int videoDeviceId);

  // The account folder name: the MD5 digest of the SIP URI text in 32 lower-case hex digits.
  static std::string AccountFolderName(std::string_view sipUri);

 private:
  HalvSQL& dataDb_;
  HalvSQL& usersDb_;
  OptionsInfo& options_;
  AccountInfo& account_;
  std::string userRoot_;
};
