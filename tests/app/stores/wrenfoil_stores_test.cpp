/*
 * Checks how options and SIP accounts are kept: one Data.db with a single Options row, and one
 * Users.db per account in a folder named after a hash of its address. The stores work on an
 * options and an account record that the fixture owns; loading fills them and saving reads them.
 * The two are linked by the auto-login address: saving an account writes it to the Options row,
 * loading the options brings it back, and loading the auto-login account uses it to find the file.
 * Tables built from literal statements stand for databases that the stores did not make
 * themselves.
 */
#include "app/stores/wrenfoil_stores.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/shell/halv_utility.h"
#include "support/temp_dir.h"

namespace {

using halvero::test::TempDir;

// The table statements as existing Data.db and Users.db files were made with them.
constexpr const char* kLegacyCreateOptions =
    "create table Options(ID integer primary key, AGC integer, AEC integer, VAD integer, CNG integer, "
    "ARPath nvarchar(512), ARName char(128), VRPath nvarchar(512), VRName char(128), DTMFMode integer, "
    "DTMFPayload integer, DTMFDuration integer, Jitbuffer integer, AudioInputDeviceId integer, "
    "AudioOutputDeviceId integer, VideoDeviceId integer, KeepLive integer, AutoLoginSIPUri nvarchar(1024), "
    "EnableAudioCodec1 char(32), EnableAudioCodec2 char(32), EnableAudioCodec3 char(32), EnableAudioCodec4 char(32), "
    "EnableAudioCodec5 char(32), EnableAudioCodec6 char(32), DisableAudioCodec1 char(32), DisableAudioCodec2 char(32), "
    "DisableAudioCodec3 char(32), DisableAudioCodec4 char(32), DisableAudioCodec5 char(32), "
    "DisableAudioCodec6 char(32), EnableVideoCodec1 char(32), EnableVideoCodec2 char(32), EnableVideoCodec3 char(32), "
    "DisableVideoCodec1 char(32), DisableVideoCodec2 char(32), DisableVideoCodec3 char(32), "
    "ReverseLocalVideo integer, ReverseReceivedVideo integer, ReverseSendingVideo integer, "
    "VideoImageQualityLevel integer, ForwardTo char(512), BusyForwardTo char(512))";
// Many values differ from the default row, such as AGC 0 and payload 96 instead of 1 and 101, so a
// load that fell back to defaults would be noticed. Recording paths and names are encoded, while
// codecs and addresses are plain. "JitBuffer" here and "Jitbuffer" in the table are one column,
// since SQLite ignores case in names.
constexpr const char* kLegacyInsertOptions =
    "insert into Options(ID, AGC, AEC, VAD, CNG, ARPath, ARName, VRPath, VRName, DTMFMode, DTMFPayload, "
    "DTMFDuration, JitBuffer, AudioInputDeviceId, AudioOutputDeviceId, VideoDeviceId, KeepLive, AutoLoginSIPUri, "
    "EnableAudioCodec1, EnableAudioCodec2, EnableAudioCodec3, EnableAudioCodec4, EnableAudioCodec5, "
    "EnableAudioCodec6, DisableAudioCodec1, DisableAudioCodec2, DisableAudioCodec3, DisableAudioCodec4, "
    "DisableAudioCodec5, DisableAudioCodec6, EnableVideoCodec1, EnableVideoCodec2, EnableVideoCodec3, "
    "DisableVideoCodec1, DisableVideoCodec2, DisableVideoCodec3, ReverseLocalVideo, ReverseReceivedVideo, "
    "ReverseSendingVideo, VideoImageQualityLevel, ForwardTo, BusyForwardTo) values(1, 0, 1, 1, 0, "
    "'QzpcUmVjXA..', 'QXVkaW9SZWNvcmRGaWxl', 'QzpcUmVjXA..', 'VmlkZW9SZWNvcmRGaWxl', 1, 96, 240, 4, 2, 1, 0, 1, "
    "'sip:bob@pbx.example:5070', 'G729', 'G711 uLaw', '', '', '', '', 'G711 aLaw', 'G723.1', 'GSM', 'iLBC', '', '', "
    "'H.264', '', '', 'H.263', 'H.263+(1998)', '', 1, 0, 1, 4, '8001', '8002')";
constexpr const char* kLegacyCreateUser =
    "create table User(SIPUri nvarchar(1024) primary key, UserName char(128), AuthName char(128), Password char(128), "
    "ProxyServer nvarchar(512), ProxyPort integer, UserDomain char(512), StunServer nvarchar(512), "
    "StunServerPort integer, RegVal integer, KeepLive integer, rport integer, XMPPUserName char(128), "
    "XMPPPassword char(128), XMPPServer nvarchar(512), XMPPServerPort integer, XMPPTLS integer, "
    "XMPPResource char(128), Tls integer, Srtp integer)";
// Ports and switches are quoted, but SQLite turns such texts into numbers when the column is
// declared integer. The Tls value of 2 is neither on nor off and is there for the check of how it
// is read.
constexpr const char* kLegacyInsertUser =
    "insert into User(SIPUri, UserName, AuthName, Password, ProxyServer, ProxyPort, UserDomain, StunServer,  "
    "StunServerPort, RegVal, KeepLive, rport, XMPPUserName, XMPPPassword, XMPPServer, XMPPServerPort, XMPPTLS, "
    "XMPPResource, Tls, Srtp) values('sip:bob@pbx.example:5070', 'bob', 'bob-auth', 'c2NrqcK5P5gcfBZw', "
    "'pbx.example', '5070', 'example', 'stun.example', '3478', '300', '1', '1', '', '', '', '0', '0', '', '2', '1')";

class StoresTest : public ::testing::Test {
 protected:
  // The data folder is made first because opening a database does not create folders. Only dataDb
  // is opened here; usersDb is handed to the stores closed.
  void SetUp() override {
    std::filesystem::create_directories(root / "data");
    ASSERT_TRUE(dataDb.Open(stores.DataDatabasePath()));
  }

  // Every row of a table as texts, for comparing what is stored.
  SqlTable Rows(HalvSQL& db, SqlText sql) {
    SqlTable table;
    EXPECT_TRUE(db.GetTable(sql, {}, table));
    return table;
  }

  // Has a user name, a password, a server and a positive port, the four things SaveAccount insists
  // on, plus the address that decides the folder. The password is kept exactly as given: the tests
  // find this same text in the table.
  AccountInfo CompleteAccount() {
    AccountInfo a;
    a.UserName = "alice";
    a.Password = "AbCdEfGhIjK.";
    a.ProxyServer = "example.com";
    a.ProxyPort = 5060;
    a.SIPUri = "sip:alice@example.com:5060";
    return a;
  }

  // The stores are given these very objects. Tests therefore set account before a save and read
  // options after a load, with no copy between. The stores come last since they are built from
  // everything above them.
  TempDir root;
  HalvSQL dataDb, usersDb;
  OptionsInfo options;
  AccountInfo account;
  WrenfoilStores stores{dataDb, usersDb, options, account, root.path()};
};

TEST_F(StoresTest, DefaultOptionsRowRoundTrips) {
  // Makes the table and its default row. LoadOptions only reads, so this call has to come first.
  ASSERT_TRUE(stores.EnsureOptionsTable());
  ASSERT_TRUE(stores.LoadOptions());
  EXPECT_EQ(options.ARPath, root.path() + "/RecordFiles/");
  EXPECT_EQ(options.VRPath, root.path() + "/RecordFiles/");
  EXPECT_EQ(options.ARName, "AudioRecordFile");
  EXPECT_EQ(options.VRName, "VideoRecordFile");
  EXPECT_TRUE(options.AGC && options.AEC && !options.VAD && !options.CNG && options.KeepLive);
  EXPECT_EQ(options.DTMFPayload, 101);
  EXPECT_EQ(options.DTMFDuration, 160);
  EXPECT_EQ(options.Jitbuffer, 4);
  EXPECT_EQ(options.VideoImageQualityLevel, 2);
  // There are always six places. Codecs fill them from the front in order, and unused places hold
  // empty texts.
  EXPECT_EQ(options.EnableAudioCodec, (std::array<std::string, 6>{"G711 uLaw", "G711 aLaw", "G729", "", "", ""}));
  EXPECT_EQ(options.DisableAudioCodec, (std::array<std::string, 6>{"G723.1", "GSM", "iLBC", "", "", ""}));
  EXPECT_EQ(options.EnableVideoCodec, (std::array<std::string, 3>{"H.263", "H.264", ""}));
  EXPECT_EQ(options.DisableVideoCodec, (std::array<std::string, 3>{"H.263+(1998)", "", ""}));
  // Reads the row past the stores: the recording names that load as plain text above lie encoded
  // in the table.
  EXPECT_EQ(Rows(dataDb, "select ARName, VRName from Options").rows[0],
            (std::vector<std::optional<std::string>>{"QXVkaW9SZWNvcmRGaWxl", "VmlkZW9SZWNvcmRGaWxl"}));

  // A second start keeps the row it finds.
  ASSERT_TRUE(dataDb.Exec("update Options set DTMFPayload = 96"));
  // The 96 written just before is the mark. A count of 2 would mean that a row was added, and 101
  // that the defaults had been written over the user's choice.
  ASSERT_TRUE(stores.EnsureOptionsTable());
  const SqlTable table = Rows(dataDb, "select count(*), DTMFPayload from Options");
  EXPECT_EQ(table.rows[0][0], "1");
  EXPECT_EQ(table.rows[0][1], "96");
}

TEST_F(StoresTest, EmptyOptionsTableGetsTheDefaultRow) {
  ASSERT_TRUE(dataDb.Exec(kLegacyCreateOptions));
  // A table that exists is not enough: it is also checked for a row, which is added if there is
  // none.
  ASSERT_TRUE(stores.EnsureOptionsTable());
  EXPECT_EQ(Rows(dataDb, "select count(*) from Options").rows[0][0], "1");
}

TEST_F(StoresTest, DatabaseMadeByTheOriginalStatementsLoads) {
  ASSERT_TRUE(dataDb.Exec(kLegacyCreateOptions));
  ASSERT_TRUE(dataDb.Exec(kLegacyInsertOptions));
  // Must leave a filled table alone. The values below and the count of 1 show that no default row
  // was written.
  ASSERT_TRUE(stores.EnsureOptionsTable());
  ASSERT_TRUE(stores.LoadOptions());
  EXPECT_FALSE(options.AGC);
  EXPECT_TRUE(options.VAD);
  EXPECT_EQ(options.ARPath, "C:\\Rec\\");
  EXPECT_EQ(options.DTMFMode, 1);
  EXPECT_EQ(options.DTMFPayload, 96);
  EXPECT_EQ(options.AudioInputDeviceId, 2);
  EXPECT_EQ(options.AutoLoginSIPUri, "sip:bob@pbx.example:5070");
  EXPECT_EQ(options.EnableAudioCodec[0], "G729");
  EXPECT_EQ(options.DisableVideoCodec[1], "H.263+(1998)");
  EXPECT_TRUE(options.ReverseLocalVideo && !options.ReverseReceivedVideo && options.ReverseSendingVideo);
  EXPECT_EQ(options.ForwardTo, "8001");
  EXPECT_EQ(options.BusyForwardTo, "8002");
  EXPECT_EQ(Rows(dataDb, "select count(*) from Options").rows[0][0], "1");

  // The table we make has exactly the columns of the original one.
  TempDir other;
  HalvSQL fresh;
  ASSERT_TRUE(fresh.Open(other / "Data.db"));
  WrenfoilStores freshStores(fresh, usersDb, options, account, other.path());
  ASSERT_TRUE(freshStores.EnsureOptionsTable());
  // Compares name, declared type and key flag column by column, in table order. The wording and
  // spacing of the two create statements may differ without failing this.
  EXPECT_EQ(Rows(fresh, "select name, type, pk from pragma_table_info('Options')").rows,
            Rows(dataDb, "select name, type, pk from pragma_table_info('Options')").rows);
}

TEST_F(StoresTest, OptionsRowMatchesNamesIgnoringCaseAndKeepsNulls) {
  OptionsInfo o;
  o.ForwardTo = "kept";
  // Differs from the default of 101, so a NULL that reset the field would be seen as well as one
  // that turned it into 0.
  o.DTMFPayload = 99;
  // Names and values pair up by position. The case differs from the table's, and "Unknown" has no
  // field at all; it must be passed over without ending the row.
  const char* names[] = {"agc", "DTMFPAYLOAD", "forwardto", "jitbuffer", "arpath", "ID", "Unknown", "vrname"};
  const char* values[] = {"0", nullptr, nullptr, "7", "#not*base64", "1", "x", "Vk4."};
  // The result 0 tells the query to go on to the next row.
  EXPECT_EQ(WrenfoilStores::OnOptionsRow(o, 8, values, names), 0);
  EXPECT_FALSE(o.AGC);
  EXPECT_EQ(o.DTMFPayload, 99) << "NULL keeps the field";
  EXPECT_EQ(o.ForwardTo, "kept");
  EXPECT_EQ(o.Jitbuffer, 7);
  EXPECT_EQ(o.ARPath, HalvUtility::Base64Decode("#not*base64")) << "what the lenient decoder yields";
  EXPECT_EQ(o.VRName, "VN");
}

TEST_F(StoresTest, IncompleteAccountIsRefusedAndWritesNothing) {
  struct Case {
    const char* scenario;
    // A plain function pointer is enough, because the lambdas below capture nothing.
    void (*spoil)(AccountInfo&);
  };
  const Case cases[] = {
      {"no user name", [](AccountInfo& a) { a.UserName.clear(); }},
      {"no password", [](AccountInfo& a) { a.Password.clear(); }},
      {"no server", [](AccountInfo& a) { a.ProxyServer.clear(); }},
      {"port 0", [](AccountInfo& a) { a.ProxyPort = 0; }},
      {"negative port", [](AccountInfo& a) { a.ProxyPort = -5; }},
  };
  for (const Case& c : cases) {
    // Starts from a complete account each time, so that a refusal can come only from the one field
    // the case spoils.
    account = CompleteAccount();
    c.spoil(account);
    EXPECT_FALSE(stores.SaveAccount()) << c.scenario;
  }
  // The folder is missing after all five refusals, so the fields are checked before anything is
  // created on disk.
  EXPECT_FALSE(std::filesystem::exists(root / "Users"));
}

TEST_F(StoresTest, SavedAccountReadsBackVerbatimAndOnce) {
  // Needed although the test is about accounts: with AutoSignIn on, the save writes the address to
  // the Options row.
  ASSERT_TRUE(stores.EnsureOptionsTable());
  account = CompleteAccount();
  account.UserName = "o'brien";
  account.SIPUri = "sip:o'brien@example.com:5060";
  account.AuthName = "x'); drop table User; --";
  account.UserDomain = "d\xc3\xbc\xc3\x9f;seldorf";
  account.StunServer = "stun.example";
  account.StunServerPort = 3478;
  account.RegVal = 300;
  account.Tls = 1;
  account.XMPPResource = "\xe6\x89\x8b\xe6\x9c\xba";
  account.AutoSignIn = true;
  ASSERT_TRUE(stores.SaveAccount());
  ASSERT_TRUE(stores.SaveAccount()) << "saving again replaces the row";

  const std::string folder = root / ("Users/" + WrenfoilStores::AccountFolderName(account.SIPUri));
  ASSERT_TRUE(std::filesystem::exists(folder + "/Users.db"));
  // Opens the file through a handle of its own, so the rows come from what was stored and not from
  // what the stores still hold.
  HalvSQL check;
  ASSERT_TRUE(check.Open(folder + "/Users.db"));
  // KeepLive and rport are 1 although the test set neither, and typeof shows that the port is
  // stored as a number.
  const SqlTable rows = Rows(check, "select SIPUri, KeepLive, rport, ProxyPort, typeof(ProxyPort) from User");
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.rows[0], (std::vector<std::optional<std::string>>{account.SIPUri, "1", "1", "5060", "integer"}));

  ASSERT_TRUE(stores.LoadOptions());
  EXPECT_EQ(options.AutoLoginSIPUri, account.SIPUri);
  const AccountInfo saved = account;
  // Empties the record, so that whatever is found in it afterwards must have come from the file.
  account.Clear();
  // Takes no address: it uses options.AutoLoginSIPUri, which is why the options were loaded first.
  stores.LoadAutoLoginAccount();
  EXPECT_EQ(account.SIPUri, saved.SIPUri);
  EXPECT_EQ(account.UserName, saved.UserName);
  EXPECT_EQ(account.AuthName, saved.AuthName);
  EXPECT_EQ(account.Password, saved.Password);
  EXPECT_EQ(account.UserDomain, saved.UserDomain);
  EXPECT_EQ(account.StunServerPort, 3478);
  EXPECT_EQ(account.RegVal, 300);
  EXPECT_EQ(account.Tls, 1);
  EXPECT_EQ(account.XMPPResource, saved.XMPPResource);
  EXPECT_FALSE(account.AutoSignIn) << "not a column";
}

TEST_F(StoresTest, SignInOffClearsAutoLoginAndAnotherPortIsAnotherFolder) {
  ASSERT_TRUE(stores.EnsureOptionsTable());
  account = CompleteAccount();
  account.AutoSignIn = true;
  ASSERT_TRUE(stores.SaveAccount());
  account.ProxyPort = 5070;
  account.SIPUri = "sip:alice@example.com:5070";
  account.AutoSignIn = false;
  ASSERT_TRUE(stores.SaveAccount());
  // The second save turned sign-in off and cleared the address, although the first account had set
  // it. There is one such address for all accounts, and the last save decides.
  EXPECT_EQ(Rows(dataDb, "select AutoLoginSIPUri from Options").rows[0][0], "");
  std::size_t folders = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(root / "Users")) ++folders;
  // The port is part of the address and so of the hash. 5060 and 5070 give two folders, each with
  // its own database.
  EXPECT_EQ(folders, 2u);
}

TEST_F(StoresTest, FailedSaveKeepsTheStoredAccount) {
  ASSERT_TRUE(stores.EnsureOptionsTable());
  account = CompleteAccount();
  ASSERT_TRUE(stores.SaveAccount());
  // A database that refuses the new row (here: a trigger) must not lose the old one.
  const std::string path = stores.AccountDatabasePath("sip:alice@example.com:5060");
  HalvSQL db;
  ASSERT_TRUE(db.Open(path));
  // The trigger fires only for the password "boom", so the first account stays valid. Raising
  // abort undoes just the failing statement; the old row is kept only if the save has not already
  // removed it for good.
  ASSERT_TRUE(db.Exec("create trigger refuse before insert on User when new.Password = 'boom' "
                      "begin select raise(abort, 'refused'); end"));
  // Closed before the save, so that this handle does not stand in the way of the stores using the
  // same file.
  db.Close();
  account.Password = "boom";
  // The failure must be reported as well as undone: the caller learns from the result that the new
  // password was not stored.
  EXPECT_FALSE(stores.SaveAccount());
  ASSERT_TRUE(db.Open(path));
  const SqlTable rows = Rows(db, "select Password from User");
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.rows[0][0], "AbCdEfGhIjK.");
}

TEST_F(StoresTest, AccountMadeByTheOriginalStatementsLoads) {
  const std::string uri = "sip:bob@pbx.example:5070";
  // The folder is made by hand, since Open would fail without it. Its name must be the one the
  // stores compute, or the account would not be found.
  std::filesystem::create_directories(root / ("Users/" + WrenfoilStores::AccountFolderName(uri)));
  HalvSQL db;
  ASSERT_TRUE(db.Open(stores.AccountDatabasePath(uri)));
  ASSERT_TRUE(db.Exec(kLegacyCreateUser));
  ASSERT_TRUE(db.Exec(kLegacyInsertUser));
  db.Close();
  // Set directly in the record. No Options table exists in this test, so the address must be taken
  // from memory and not read from Data.db.
  options.AutoLoginSIPUri = uri;
  stores.LoadAutoLoginAccount();
  EXPECT_EQ(account.SIPUri, uri);
  EXPECT_EQ(account.UserName, "bob");
  EXPECT_EQ(account.AuthName, "bob-auth");
  EXPECT_EQ(account.Password, "c2NrqcK5P5gcfBZw");
  EXPECT_EQ(account.ProxyPort, 5070);
  EXPECT_EQ(account.StunServerPort, 3478);
  EXPECT_EQ(account.RegVal, 300);
  EXPECT_EQ(account.Tls, 0) << "on only for exactly 1";
  EXPECT_EQ(account.Srtp, 1);
}

TEST_F(StoresTest, MissingAutoLoginAccountLeavesTheRecordAndCreatesNothing) {
  options.AutoLoginSIPUri = "sip:gone@example.com:5060";
  // Filled beforehand, so that a load which cleared the record before looking for the file would
  // be noticed.
  account = CompleteAccount();
  stores.LoadAutoLoginAccount();
  EXPECT_EQ(account.UserName, "alice");
  // SQLite creates a file that is missing when it opens one for writing. Looking for an account
  // must not leave such an empty database or its folder behind.
  EXPECT_FALSE(std::filesystem::exists(root / "Users"));
}

TEST_F(StoresTest, DeviceChoicesUpdateTheOneRow) {
  ASSERT_TRUE(stores.EnsureOptionsTable());
  // Three different numbers, 2 for input, 3 for output and 1 for video, so that mixed-up columns
  // would show in the row below.
  ASSERT_TRUE(stores.SaveAudioDeviceIds(2, 3));
  ASSERT_TRUE(stores.SaveVideoDeviceId(1));
  EXPECT_EQ(Rows(dataDb, "select AudioInputDeviceId, AudioOutputDeviceId, VideoDeviceId from Options").rows[0],
            (std::vector<std::optional<std::string>>{"2", "3", "1"}));
}

TEST(AccountFolderName, IsLowerCaseMd5Hex) {
  // This is the well-known MD5 value of empty input. The hash and its lower-case form must not
  // change, because existing accounts are found by these folder names.
  EXPECT_EQ(WrenfoilStores::AccountFolderName(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(WrenfoilStores::AccountFolderName("sip:alice@example.com:5060"), "86c2ae69297bb4901efc54433602ca65");
}

}  // namespace
