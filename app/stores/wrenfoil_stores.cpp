/*
 * Keeps the application options in one database and each account in a database of its own, whose
 * folder name is derived from the SIP URI. At startup EnsureOptionsTable must come before
 * LoadOptions, and LoadOptions before LoadAutoLoginAccount, which reads the auto-login URI from
 * the loaded options. Rows are read by column name and written by position, so each statement's
 * placeholders and its value list must keep the same order. The Save methods write to the tables
 * and leave the options in memory as they are. The connection for account files is opened for one
 * load or save and closed again.
 */
#include "app/stores/wrenfoil_stores.h"

#include <openssl/evp.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "app/shell/halv_utility.h"

namespace {

// The table layouts are those of existing Data.db and Users.db files; they must not change.
constexpr const char* kCreateOptions =
    "create table if not exists Options(ID integer primary key, AGC integer, AEC integer, VAD integer, "
    "CNG integer, ARPath nvarchar(512), ARName char(128), VRPath nvarchar(512), VRName char(128), "
    "DTMFMode integer, DTMFPayload integer, DTMFDuration integer, Jitbuffer integer, "
    "AudioInputDeviceId integer, AudioOutputDeviceId integer, VideoDeviceId integer, KeepLive integer, "
    "AutoLoginSIPUri nvarchar(1024), EnableAudioCodec1 char(32), EnableAudioCodec2 char(32), "
    "EnableAudioCodec3 char(32), EnableAudioCodec4 char(32), EnableAudioCodec5 char(32), "
    "EnableAudioCodec6 char(32), DisableAudioCodec1 char(32), DisableAudioCodec2 char(32), "
    "DisableAudioCodec3 char(32), DisableAudioCodec4 char(32), DisableAudioCodec5 char(32), "
    "DisableAudioCodec6 char(32), EnableVideoCodec1 char(32), EnableVideoCodec2 char(32), "
    "EnableVideoCodec3 char(32), DisableVideoCodec1 char(32), DisableVideoCodec2 char(32), "
    "DisableVideoCodec3 char(32), ReverseLocalVideo integer, ReverseReceivedVideo integer, "
    "ReverseSendingVideo integer, VideoImageQualityLevel integer, ForwardTo char(512), BusyForwardTo char(512))";

// Its 42 columns are listed in another order than in the table, which works because they are
// named. DefaultOptionsRow must supply 42 values in this order; a wrong count fails at binding,
// but two swapped values of one kind would be stored unnoticed.
constexpr const char* kInsertDefaultOptions =
    "insert into Options(ID, AGC, AEC, VAD, CNG, ARPath, ARName, VRPath, VRName, DTMFMode, DTMFPayload, "
    "DTMFDuration, JitBuffer, AudioInputDeviceId, AudioOutputDeviceId, VideoDeviceId, KeepLive, "
    "AutoLoginSIPUri, EnableAudioCodec1, EnableAudioCodec2, EnableAudioCodec3, EnableAudioCodec4, "
    "EnableAudioCodec5, EnableAudioCodec6, DisableAudioCodec1, DisableAudioCodec2, DisableAudioCodec3, "
    "DisableAudioCodec4, DisableAudioCodec5, DisableAudioCodec6, EnableVideoCodec1, EnableVideoCodec2, "
    "EnableVideoCodec3, DisableVideoCodec1, DisableVideoCodec2, DisableVideoCodec3, ReverseLocalVideo, "
    "ReverseReceivedVideo, ReverseSendingVideo, VideoImageQualityLevel, ForwardTo, BusyForwardTo) "
    "values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "?, ?, ?, ?, ?, ?, ?, ?, ?)";

constexpr const char* kCountOptions = "select count(*) from Options";
// With "*", a column this code does not know is ignored by the reader, and one the table lacks
// leaves its field unchanged.
constexpr const char* kSelectOptions = "select * from Options";

constexpr const char* kCreateUser =
    "create table if not exists User(SIPUri nvarchar(1024) primary key, UserName char(128), AuthName char(128), "
    "Password char(128), ProxyServer nvarchar(512), ProxyPort integer, UserDomain char(512), "
    "StunServer nvarchar(512), StunServerPort integer, RegVal integer, KeepLive integer, rport integer, "
    "XMPPUserName char(128), XMPPPassword char(128), XMPPServer nvarchar(512), XMPPServerPort integer, "
    "XMPPTLS integer, XMPPResource char(128), Tls integer, Srtp integer)";

// Run before the insertion in the same transaction, so saving an account again replaces its row
// instead of failing on the primary key.
constexpr const char* kDeleteUser = "delete from User where SIPUri = ?";

// Takes 20 values; SaveAccount lists them in this order.
constexpr const char* kInsertUser =
    "insert into User(SIPUri, UserName, AuthName, Password, ProxyServer, ProxyPort, UserDomain, StunServer, "
    " StunServerPort, RegVal, KeepLive, rport, XMPPUserName, XMPPPassword, XMPPServer, XMPPServerPort,"
    " XMPPTLS, XMPPResource, Tls, Srtp) values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

constexpr const char* kSelectUser = "select * from User";
// The default row is stored with ID 1, which this condition relies on. The other Options updates
// have no condition and change whatever rows the table holds.
constexpr const char* kSetAutoLogin = "update Options set AutoLoginSIPUri = ? where ID = 1";
constexpr const char* kSetAudioDevices = "update Options set AudioInputDeviceId = ?,  AudioOutputDeviceId = ?";
// AEC comes after CNG here, unlike in the table, and SaveOptions follows this order. Columns not
// named, such as ARName, Jitbuffer and KeepLive, keep their stored values.
constexpr const char* kSetOptions =
    "Update Options set  ARPath = ?, VRPath = ?, AGC = ?, VAD = ?, CNG = ?, AEC = ?, ReverseLocalVideo = ?, "
    "ReverseReceivedVideo = ?, ReverseSendingVideo = ?, VideoImageQualityLevel = ?, DTMFMode = ?, "
    "DTMFPayload = ?, DTMFDuration = ?, ForwardTo = ?, BusyForwardTo = ?";
// The six enabled slots come before the six disabled ones, the order in which CodecRow joins its
// arrays.
constexpr const char* kSetAudioCodecs =
    "Update Options set  EnableAudioCodec1 = ?, EnableAudioCodec2 = ?, EnableAudioCodec3 = ?, "
    "EnableAudioCodec4 = ?, EnableAudioCodec5 = ?, EnableAudioCodec6 = ?, DisableAudioCodec1 = ?, "
    "DisableAudioCodec2 = ?, DisableAudioCodec3 = ?, DisableAudioCodec4 = ?, DisableAudioCodec5 = ?, "
    "DisableAudioCodec6 = ?";
constexpr const char* kSetVideoCodecs =
    "Update Options set  EnableVideoCodec1 = ?, EnableVideoCodec2 = ?, EnableVideoCodec3 = ?, "
    "DisableVideoCodec1 = ?, DisableVideoCodec2 = ?, DisableVideoCodec3 = ?";
constexpr const char* kSetVideoDevice = "update Options set VideoDeviceId = ?";

// C atoi without its undefined overflow: leading blanks, a sign, digits, clamped to int.
int AtoI(const char* text) {
  if (!text) return 0;
  errno = 0;
  // strtol stops at the first character that is no digit, so "12ab" gives 12 and "ab" gives 0.
  // Where long has 64 bits, "3000000000" is read in full and then clamped to 2147483647; beyond
  // long, strtol clamps by itself.
  const long value = std::strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// A null column name matches nothing. Ignoring case matters here: the table spells Jitbuffer, the
// column list below JitBuffer.
bool Same(const char* name, std::string_view field) { return name && HalvUtility::CompareNoCase(name, field) == 0; }

// One Options column: its name as the row handler matches it, and how its text is read.
struct OptionsColumn {
  const char* name;
  // Receives the column's text, never null, because OnOptionsRow skips NULL values first.
  void (*read)(OptionsInfo&, const char*);
};

// Any non-zero number counts as on, so "1", "2" and "-1" are true; an empty or non-numeric text is
// false.
template <bool OptionsInfo::*Field>
void ReadBool(OptionsInfo& o, const char* v) { o.*Field = AtoI(v) != 0; }
// An empty text gives 0 and replaces the default, unlike the account numbers, which keep their
// value. No range is checked beyond that of int.
template <int OptionsInfo::*Field>
void ReadInt(OptionsInfo& o, const char* v) { o.*Field = AtoI(v); }
template <std::string OptionsInfo::*Field>
void ReadText(OptionsInfo& o, const char* v) { o.*Field = v; }
// For the columns that are encoded when written; a column has to use this reader exactly when its
// writer encodes, or the text comes back garbled.
template <std::string OptionsInfo::*Field>
void ReadBase64(OptionsInfo& o, const char* v) { o.*Field = HalvUtility::Base64DecodeCStr(v); }
// Codecs points to one of the four arrays and Index is the number in the column name less one:
// EnableAudioCodec6 goes to index 5. Both are template arguments, so each slot gets its own plain
// function that fits the table's pointer type.
template <auto Codecs, std::size_t Index>
void ReadCodec(OptionsInfo& o, const char* v) { (o.*Codecs)[Index] = v; }

// In the row handler's matching order; the first match takes the value.
constexpr OptionsColumn kOptionsColumns[] = {
    {"AGC", ReadBool<&OptionsInfo::AGC>},
    {"AEC", ReadBool<&OptionsInfo::AEC>},
    {"VAD", ReadBool<&OptionsInfo::VAD>},
    {"CNG", ReadBool<&OptionsInfo::CNG>},
    {"ARPath", ReadBase64<&OptionsInfo::ARPath>},
    {"ARName", ReadBase64<&OptionsInfo::ARName>},
    {"VRPath", ReadBase64<&OptionsInfo::VRPath>},
    {"VRName", ReadBase64<&OptionsInfo::VRName>},
    {"AutoLoginSIPUri", ReadText<&OptionsInfo::AutoLoginSIPUri>},
    {"DTMFMode", ReadInt<&OptionsInfo::DTMFMode>},
    {"DTMFPayload", ReadInt<&OptionsInfo::DTMFPayload>},
    {"DTMFDuration", ReadInt<&OptionsInfo::DTMFDuration>},
    {"JitBuffer", ReadInt<&OptionsInfo::Jitbuffer>},
    {"AudioInputDeviceId", ReadInt<&OptionsInfo::AudioInputDeviceId>},
    {"AudioOutputDeviceId", ReadInt<&OptionsInfo::AudioOutputDeviceId>},
    {"VideoDeviceId", ReadInt<&OptionsInfo::VideoDeviceId>},
    {"KeepLive", ReadBool<&OptionsInfo::KeepLive>},
    {"EnableAudioCodec1", ReadCodec<&OptionsInfo::EnableAudioCodec, 0>},
    {"EnableAudioCodec2", ReadCodec<&OptionsInfo::EnableAudioCodec, 1>},
    {"EnableAudioCodec3", ReadCodec<&OptionsInfo::EnableAudioCodec, 2>},
    {"EnableAudioCodec4", ReadCodec<&OptionsInfo::EnableAudioCodec, 3>},
    {"EnableAudioCodec5", ReadCodec<&OptionsInfo::EnableAudioCodec, 4>},
    {"EnableAudioCodec6", ReadCodec<&OptionsInfo::EnableAudioCodec, 5>},
    {"DisableAudioCodec1", ReadCodec<&OptionsInfo::DisableAudioCodec, 0>},
    {"DisableAudioCodec2", ReadCodec<&OptionsInfo::DisableAudioCodec, 1>},
    {"DisableAudioCodec3", ReadCodec<&OptionsInfo::DisableAudioCodec, 2>},
    {"DisableAudioCodec4", ReadCodec<&OptionsInfo::DisableAudioCodec, 3>},
    {"DisableAudioCodec5", ReadCodec<&OptionsInfo::DisableAudioCodec, 4>},
    {"DisableAudioCodec6", ReadCodec<&OptionsInfo::DisableAudioCodec, 5>},
    {"EnableVideoCodec1", ReadCodec<&OptionsInfo::EnableVideoCodec, 0>},
    {"EnableVideoCodec2", ReadCodec<&OptionsInfo::EnableVideoCodec, 1>},
    {"EnableVideoCodec3", ReadCodec<&OptionsInfo::EnableVideoCodec, 2>},
    {"DisableVideoCodec1", ReadCodec<&OptionsInfo::DisableVideoCodec, 0>},
    {"DisableVideoCodec2", ReadCodec<&OptionsInfo::DisableVideoCodec, 1>},
    {"DisableVideoCodec3", ReadCodec<&OptionsInfo::DisableVideoCodec, 2>},
    {"ReverseLocalVideo", ReadBool<&OptionsInfo::ReverseLocalVideo>},
    {"ReverseReceivedVideo", ReadBool<&OptionsInfo::ReverseReceivedVideo>},
    {"ReverseSendingVideo", ReadBool<&OptionsInfo::ReverseSendingVideo>},
    {"VideoImageQualityLevel", ReadInt<&OptionsInfo::VideoImageQualityLevel>},
    {"ForwardTo", ReadText<&OptionsInfo::ForwardTo>},
    {"BusyForwardTo", ReadText<&OptionsInfo::BusyForwardTo>},
};

// The default Options row, in the order of the insertion statement.
std::vector<SqlValue> DefaultOptionsRow(const std::string& recordFolder) {
  // Encoded because the columns for folders and file names are decoded on loading. Audio and video
  // recordings start out with the same folder.
  const std::string folder = HalvUtility::Base64Encode(recordFolder);
  return {1, 1, 1, 0, 0, folder, HalvUtility::Base64EncodeCStr("AudioRecordFile"), folder,
          HalvUtility::Base64EncodeCStr("VideoRecordFile"), 0, 101, 160, 4, 0, 0, 0, 1, "",
          "G711 uLaw", "G711 aLaw", "G729", "", "", "",
          "G723.1", "GSM", "iLBC", "", "", "",
          "H.263", "H.264", "",
          "H.263+(1998)", "", "",
          0, 0, 0, 2, "", ""};
}

// Copies one column of a User row into the account; both passwords are taken as stored, without
// decoding. Columns with no branch here, such as KeepLive and rport, are dropped.
void ReadAccountColumn(AccountInfo& account, const std::string& name, const std::string& value) {
  // Numbers keep the field when the column is empty; Tls and Srtp are on only for exactly 1.
  const auto number = [&value](int& field) {
    // Captures value by reference and is used only within this call. An empty ProxyPort thus keeps
    // the port the account already had, while "0" sets it to 0.
    if (!value.empty()) field = AtoI(value.c_str());
  };
  const char* n = name.c_str();
  if (Same(n, "SIPUri")) account.SIPUri = value;
  else if (Same(n, "UserName")) account.UserName = value;
  else if (Same(n, "AuthName")) account.AuthName = value;
  else if (Same(n, "Password")) account.Password = value;
  else if (Same(n, "ProxyServer")) account.ProxyServer = value;
  else if (Same(n, "ProxyPort")) number(account.ProxyPort);
  else if (Same(n, "UserDomain")) account.UserDomain = value;
  else if (Same(n, "StunServer")) account.StunServer = value;
  else if (Same(n, "StunServerPort")) number(account.StunServerPort);
  else if (Same(n, "RegVal")) number(account.RegVal);
  else if (Same(n, "XMPPUserName")) account.XMPPUserName = value;
  else if (Same(n, "XMPPPassword")) account.XMPPPassword = value;
  else if (Same(n, "XMPPServer")) account.XMPPServer = value;
  else if (Same(n, "XMPPServerPort")) number(account.XMPPServerPort);
  else if (Same(n, "XMPPTLS")) number(account.XMPPTLS);
  else if (Same(n, "XMPPResource")) account.XMPPResource = value;
  else if (Same(n, "Tls")) account.Tls = AtoI(value.c_str()) == 1 ? 1 : 0;
  else if (Same(n, "Srtp")) account.Srtp = AtoI(value.c_str()) == 1 ? 1 : 0;
}

}  // namespace

// Both connections are held by reference, since HalvSQL cannot be copied, so they must outlive
// this object.
WrenfoilStores::WrenfoilStores(HalvSQL& dataDb, HalvSQL& usersDb, OptionsInfo& options, AccountInfo& account,
                               std::string userRoot)
    : dataDb_(dataDb), usersDb_(usersDb), options_(options), account_(account), userRoot_(std::move(userRoot)) {
  // The path methods append directly to the root: "/r" becomes "/r/" and then "/r/data/Data.db".
  // An empty root is left alone, as a slash would turn relative paths into paths from the file
  // system's root.
  if (!userRoot_.empty() && userRoot_.back() != '/') userRoot_ += '/';
}

std::string WrenfoilStores::DataDatabasePath() const { return userRoot_ + "data/Data.db"; }

// The same URI text must be used for saving and loading: a difference in case or port gives
// another digest, and so another folder.
std::string WrenfoilStores::AccountDatabasePath(std::string_view sipUri) const {
  return userRoot_ + "Users/" + AccountFolderName(sipUri) + "/Users.db";
}

// Hashing gives a name of fixed length without characters that mean something in a path. MD5
// yields 16 bytes, so the name has 32 lowercase hex digits; it is empty when OpenSSL fails.
// Changing the digest or the letter case would leave existing account folders unfound.
std::string WrenfoilStores::AccountFolderName(std::string_view sipUri) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(sipUri.data(), sipUri.size(), digest, &length, EVP_md5(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // The high half of the byte goes first: 0xa7 gives 'a' (10), then '7'.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// Table and default row are committed together, so no other connection sees the table without its
// row. Every early return leaves the transaction open, and its destructor then rolls back.
bool WrenfoilStores::EnsureOptionsTable() {
  SqlTransaction transaction(dataDb_);
  if (!transaction.Started() || !dataDb_.Exec(kCreateOptions)) return false;
  SqlTable count;
  if (!dataDb_.GetTable(kCountOptions, {}, count) || count.rows.empty() || !count.rows[0][0]) return false;
  // Defaults go only into an empty table, so calling this on each start keeps the user's settings.
  if (AtoI(count.rows[0][0]->c_str()) == 0 &&
      !dataDb_.Exec(kInsertDefaultOptions, DefaultOptionsRow(userRoot_ + "RecordFiles/")))
    return false;
  return transaction.Commit();
}

// Fields are set while the row is read. An empty table counts as success and leaves the options at
// their previous values.
bool WrenfoilStores::LoadOptions() {
  return dataDb_.Exec(kSelectOptions, {}, [this](int columns, const char* const* values, const char* const* names) {
    return OnOptionsRow(options_, columns, values, names);
  });
}

// Works on the options passed in rather than on the member, and needs no open database. If there
// were several rows, later ones would overwrite earlier ones, as 0 tells Exec to go on.
int WrenfoilStores::OnOptionsRow(OptionsInfo& options, int columnCount, const char* const* values,
                                 const char* const* names) {
  for (int i = 0; i < columnCount; ++i) {
    if (!values[i]) continue;
    for (const OptionsColumn& column : kOptionsColumns) {
      if (Same(names[i], column.name)) {
        column.read(options, values[i]);
        break;
      }
    }
  }
  return 0;
}

// Reports nothing: with no URI, no file or a failing query the account stays as it was. Needs
// LoadOptions to have run.
void WrenfoilStores::LoadAutoLoginAccount() {
  if (options_.AutoLoginSIPUri.empty()) return;
  const std::string path = AccountDatabasePath(options_.AutoLoginSIPUri);
  // Opening would create a missing file; an account that is gone stays gone.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return;
  // Opening closes whatever this connection had open before.
  if (!usersDb_.Open(HalvUtility::AnsiToUtf8(path))) return;
  SqlTable table;
  if (usersDb_.GetTable(kSelectUser, {}, table) && !table.rows.empty() && !table.names.empty()) {
    // Only the first row is used; SaveAccount keeps each URI in its own file, where its row is
    // replaced on every save.
    const auto& row = table.rows.front();
    for (std::size_t i = 0; i < table.names.size() && i < row.size(); ++i) {
      // A NULL column keeps the account's current value, while an empty text overwrites it, except
      // in the number fields.
      if (row[i]) ReadAccountColumn(account_, table.names[i], *row[i]);
    }
  }
  usersDb_.Close();
}

// Needs a user name, a password, a proxy server and a positive port, and refuses before touching
// any file. The password is written as the account holds it, without encoding here.
bool WrenfoilStores::SaveAccount() {
  const AccountInfo& a = account_;
  if (a.UserName.empty() || a.Password.empty() || a.ProxyServer.empty() || a.ProxyPort <= 0) return false;
  // Row key and folder are both built from these fields. User u on server s with port 5060 gives
  // sip:u@s:5060, so changing the port creates a separate account file.
  const std::string sipUri = "sip:" + a.UserName + "@" + a.ProxyServer + ":" + std::to_string(a.ProxyPort);
  const std::string path = AccountDatabasePath(sipUri);

  // The folder must exist before the open, which creates a missing file but no folders.
  if (!HalvUtility::CreatePrivateFolder(std::filesystem::path(path).parent_path().string()) ||
      !usersDb_.Open(HalvUtility::AnsiToUtf8(path)))
    return false;

  // Set inside the block and read after it, because the transaction has to end before the
  // connection is closed: its destructor needs the connection to roll back.
  bool stored = false;
  {
    // Numbers go in as text, as they always have: the integer columns turn them back into
    // numbers, so the stored values are the same either way.
    const auto text = [](int value) { return std::to_string(value); };
    SqlTransaction transaction(usersDb_);
    // The chain stops at the first failure, so the commit is reached only when every step worked.
    // If the insertion fails, the rollback also brings back the row just deleted.
    stored = transaction.Started() && usersDb_.Exec(kCreateUser) && usersDb_.Exec(kDeleteUser, {sipUri}) &&
             usersDb_.Exec(kInsertUser, {sipUri, a.UserName, a.AuthName, a.Password, a.ProxyServer,
                                         text(a.ProxyPort), a.UserDomain, a.StunServer, text(a.StunServerPort),
                                         text(a.RegVal), "1", "1", a.XMPPUserName, a.XMPPPassword, a.XMPPServer,
                                         text(a.XMPPServerPort), text(a.XMPPTLS), a.XMPPResource, text(a.Tls),
                                         text(a.Srtp)}) &&
             transaction.Commit();
  }
  // Closed on success and failure alike, so the account file is not held open between calls.
  usersDb_.Close();
  if (!stored) return false;
  // This is the other database, outside the transaction above: false here can mean that the
  // account is stored but the auto-login entry is not. Without AutoSignIn the entry is emptied,
  // and the next LoadAutoLoginAccount returns at once.
  return dataDb_.Exec(kSetAutoLogin, {a.AutoSignIn ? a.SIPUri : std::string()});
}

bool WrenfoilStores::SaveAudioDeviceIds(int inputDeviceId, int outputDeviceId) {
  return dataDb_.Exec(kSetAudioDevices, {inputDeviceId, outputDeviceId});
}

bool WrenfoilStores::SaveVideoDeviceId(int videoDeviceId) { return dataDb_.Exec(kSetVideoDevice, {videoDeviceId}); }

// Folders are encoded to match their readers in kOptionsColumns; the forwarding targets are stored
// as plain text. Device ids, codecs and the auto-login URI have their own methods, so saving here
// does not overwrite them.
bool WrenfoilStores::SaveOptions(const OptionsInfo& o) {
  // Switches are stored as 1 or 0, which ReadBool turns back into true or false.
  const auto flag = [](bool on) { return on ? 1 : 0; };
  return dataDb_.Exec(kSetOptions, {HalvUtility::Base64Encode(o.ARPath), HalvUtility::Base64Encode(o.VRPath),
                                    flag(o.AGC), flag(o.VAD), flag(o.CNG), flag(o.AEC), flag(o.ReverseLocalVideo),
                                    flag(o.ReverseReceivedVideo), flag(o.ReverseSendingVideo),
                                    o.VideoImageQualityLevel, o.DTMFMode, o.DTMFPayload, o.DTMFDuration, o.ForwardTo,
                                    o.BusyForwardTo});
}

namespace {
// Joins both arrays into one value list: 6 + 6 gives the 12 audio values, 3 + 3 the 6 video
// values. Since N is shared, arrays of different lengths do not compile.
template <std::size_t N>
std::vector<SqlValue> CodecRow(const std::array<std::string, N>& enabled, const std::array<std::string, N>& disabled) {
  std::vector<SqlValue> row(enabled.begin(), enabled.end());
  row.insert(row.end(), disabled.begin(), disabled.end());
  return row;
}
}  // namespace

// All twelve slots are written each time, so an empty string clears a slot and no old codec name
// stays behind. The order within each array is kept.
bool WrenfoilStores::SaveAudioCodecs(const std::array<std::string, 6>& enabled,
                                     const std::array<std::string, 6>& disabled) {
  return dataDb_.Exec(kSetAudioCodecs, CodecRow(enabled, disabled));
}

bool WrenfoilStores::SaveVideoCodecs(const std::array<std::string, 3>& enabled,
                                     const std::array<std::string, 3>& disabled) {
  return dataDb_.Exec(kSetVideoCodecs, CodecRow(enabled, disabled));
}
