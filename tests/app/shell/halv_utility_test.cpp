/*
 * Checks the HalvUtility helpers for text, Base64, folders and file rights, mostly with tables of
 * inputs and expected results. The path and rights tests work on the real system: they read
 * /proc/self/exe, set environment variables and create files in a temporary folder. Those
 * variables and the umask belong to the whole process, so these tests must not run beside others
 * in threads of the same process.
 */
#include "app/shell/halv_utility.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace {

TEST(HalvUtility, CompareNoCase) {
  struct Case {
    std::string a, b;
    int expected;
  };
  // Only the sign of the order is returned, as -1, 0 or 1, and a text that is the start of a
  // longer one sorts before it.
  const Case cases[] = {
      {"abc", "ABD", -1}, {"ABC", "abc", 0},  {"ab", "abc", -1},  {"abc", "ab", 1},
      {"", "", 0},        {"b", "A", 1},      {"G729", "g729", 0},
      // Bytes above 127 (UTF-8) are compared as unsigned, never as negative chars.
      {"\xc3\xa9", "a", 1}, {"a", "\xff", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(HalvUtility::CompareNoCase(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

// RFC 4648 section 10 vectors in the URL-safe alphabet with '.' padding.
TEST(HalvUtility, Base64EncodeVectors) {
  // The bytes fb ff bf split into the six-bit values 62, 63, 62, 63, which are the two characters
  // that differ between the alphabets, hence "-_-_". The entries with an explicit length need it,
  // since two NUL bytes given as a plain literal would become an empty string.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg.."},
      {"fo", "Zm8."},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg.."},
      {"fooba", "Zm9vYmE."},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "-_-_"},
      {std::string("\0\0", 2), "AAA."},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(HalvUtility::Base64Encode(plain), encoded);
    // The way back uses Base64DecodeBytes, because Base64Decode cuts at the first NUL and would
    // lose the two-NUL case.
    EXPECT_EQ(HalvUtility::Base64DecodeBytes(encoded), plain) << encoded;
  }
  EXPECT_EQ(HalvUtility::Base64EncodeCStr("foobar"), "Zm9vYmFy");
  EXPECT_EQ(HalvUtility::Base64EncodeCStr(nullptr), "");
}

TEST(HalvUtility, Base64DecodeIsLenient) {
  // In "Zg" two characters carry 12 bits: one whole byte, with the 4 bits left over dropped. "Z"
  // carries just 6, so nothing comes out.
  const std::pair<std::string, std::string> cases[] = {
      {"Zm9vYg==", "foob"},          // standard padding
      {"-_-_", "\xfb\xff\xbf"},       // URL-safe alphabet
      {"+/+/", "\xfb\xff\xbf"},       // standard alphabet
      {"Zm9v\r\nYmFy", "foobar"},     // line breaks skipped
      {"Z m*9v!Y m#Fy", "foobar"},    // junk skipped
      {"Zg", "f"},                    // no padding at all
      {"Zg..Zm8.", "f"},              // padding ends the data
      {"Z", ""},                      // a lone character holds no whole byte
      {"!!!", ""},
      {"Zm9vAGJhcg..", "foo"},        // cut at the first NUL byte
  };
  for (const auto& [encoded, plain] : cases) EXPECT_EQ(HalvUtility::Base64Decode(encoded), plain) << encoded;
  EXPECT_EQ(HalvUtility::Base64DecodeCStr("Zm8."), "fo");
  EXPECT_EQ(HalvUtility::Base64DecodeCStr(nullptr), "");
  // The same input that Base64Decode cut to "foo" gives all 7 bytes here, so binary data has to go
  // through this function.
  EXPECT_EQ(HalvUtility::Base64DecodeBytes("Zm9vAGJhcg.."), std::string("foo\0bar", 7));
}

TEST(HalvUtility, ModuleDirectoryIsThisProgramsFolder) {
  // canonical resolves the link to the running program, so the expected folder does not depend on
  // how the test was started.
  const std::string expected = std::filesystem::canonical("/proc/self/exe").parent_path().string();
  std::string withSlash, withoutSlash, other;
  HalvUtility::GetModuleDirectory(withSlash, 0);
  HalvUtility::GetModuleDirectory(withoutSlash, 1);
  // Any value other than 1 acts like 0 and keeps the trailing slash; 7 stands for such a value.
  HalvUtility::GetModuleDirectory(other, 7);
  EXPECT_EQ(withoutSlash, expected);
  EXPECT_EQ(withSlash, expected + "/");
  EXPECT_EQ(other, expected + "/");
}

TEST(HalvUtility, UserRootLookupOrder) {
  struct Case {
    const char* scenario;
    const char* wrenfoilHome;
    const char* xdgDataHome;
    const char* home;
    std::string expected;
  };
  const Case cases[] = {
      {"WRENFOIL_HOME wins", "/w/root", "/xdg", "/home/u", "/w/root"},
      {"trailing slash not doubled", "/w/root/", nullptr, "/home/u", "/w/root"},
      {"empty WRENFOIL_HOME ignored", "", "/xdg", "/home/u", "/xdg/Wrenfoil"},
      {"XDG_DATA_HOME next", nullptr, "/xdg", "/home/u", "/xdg/Wrenfoil"},
      {"home default last", nullptr, nullptr, "/home/u", "/home/u/.local/share/Wrenfoil"},
  };
  // A null value removes the variable, which differs from setting it to "": the table has a case
  // for each.
  const auto set = [](const char* name, const char* value) {
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  };
  for (const Case& c : cases) {
    set("WRENFOIL_HOME", c.wrenfoilHome);
    set("XDG_DATA_HOME", c.xdgDataHome);
    set("HOME", c.home);
    std::string noSlash, slash;
    // The flag is 1 for no trailing slash and 0 for one. The input "/w/root/" must give "/w/root"
    // and "/w/root/", so an existing slash is neither kept in the first nor doubled in the second.
    HalvUtility::GetUserRoot(noSlash, 1);
    HalvUtility::GetUserRoot(slash, 0);
    EXPECT_EQ(noSlash, c.expected) << c.scenario;
    EXPECT_EQ(slash, c.expected + "/") << c.scenario;
  }
}

TEST(HalvUtility, ShortPathOfExistingAndMissingPaths) {
  halvero::test::TempDir dir;
  EXPECT_EQ(HalvUtility::GetShortPath(dir.path()), dir.path());
  // A path that does not exist gives an empty string and not the path back, so a caller can use
  // the result as a test for existence.
  EXPECT_EQ(HalvUtility::GetShortPath(dir / "missing"), "");
  EXPECT_EQ(HalvUtility::GetShortPath(""), "");
}

// Uses lstat so that a link reports its own mode and not its target's. A missing path gives 0,
// which no expected mode below equals.
unsigned ModeOf(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(HalvUtility, PrivateFoldersAndFiles) {
  namespace fs = std::filesystem;
  halvero::test::TempDir dir;
  // With mask 022 a plainly created folder would get 0755 and a file 0644, so the 0700 and 0600
  // expected below must come from the functions and not from a strict inherited mask.
  const mode_t oldMask = umask(022);
  // Every missing folder on the way is made private; a trailing '/' is fine.
  ASSERT_TRUE(HalvUtility::CreatePrivateFolder(dir / "a/b/c/"));
  for (const char* folder : {"a", "a/b", "a/b/c"}) EXPECT_EQ(ModeOf(dir / folder), 0700u) << folder;
  // An existing folder is left as it is; one that is a file cannot be made.
  fs::create_directory(dir / "open");
  fs::permissions(dir / "open", fs::perms(0755));
  EXPECT_TRUE(HalvUtility::CreatePrivateFolder(dir / "open"));
  EXPECT_EQ(ModeOf(dir / "open"), 0755u);
  ASSERT_TRUE(HalvUtility::CreatePrivateFile(dir / "file"));
  EXPECT_EQ(ModeOf(dir / "file"), 0600u);
  // A folder cannot be made below a regular file, and the failure has to come back as false.
  EXPECT_FALSE(HalvUtility::CreatePrivateFolder(dir / "file/sub"));

  // Tightening takes group and others' rights only, and never follows a link.
  fs::permissions(dir / "file", fs::perms(0664));
  // Clearing the bits of 077 turns 0664 into 0600 and, for the folder below, 0755 into 0700; the
  // owner's rights stay as they were.
  EXPECT_TRUE(HalvUtility::MakePrivate(dir / "file"));
  EXPECT_EQ(ModeOf(dir / "file"), 0600u);
  EXPECT_TRUE(HalvUtility::MakePrivate(dir / "open"));
  EXPECT_EQ(ModeOf(dir / "open"), 0700u);
  std::filesystem::create_directory(dir / "elsewhere");
  fs::permissions(dir / "elsewhere", fs::perms(0755));
  fs::create_directory_symlink(dir / "elsewhere", dir / "link");
  // A link is skipped and still reported as success, so the unchanged mode of its target is the
  // real check here.
  EXPECT_TRUE(HalvUtility::MakePrivate(dir / "link"));
  EXPECT_EQ(ModeOf(dir / "elsewhere"), 0755u);
  // Nothing to tighten counts as success, so callers need not test for existence first.
  EXPECT_TRUE(HalvUtility::MakePrivate(dir / "missing"));
  umask(oldMask);
}

TEST(HalvUtility, AnsiIsUtf8) {
  // Holds two-byte sequences and a three-byte one. Both directions must hand the bytes through
  // unchanged, with no recoding to a single-byte character set.
  const std::string text = "Gr\xc3\xbc\xc3\x9f Gott \xe2\x82\xac";
  EXPECT_EQ(HalvUtility::AnsiToUtf8(text), text);
  EXPECT_EQ(HalvUtility::Utf8ToAnsi(text), text);
}

}  // namespace
