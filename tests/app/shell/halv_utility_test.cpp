#include "app/shell/halv_utility.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace {

TEST(HalvUtility, CompareNoCase) {
  struct Case {
    std::string a, b;
    int expected;
  };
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
    EXPECT_EQ(HalvUtility::Base64DecodeBytes(encoded), plain) << encoded;
  }
  EXPECT_EQ(HalvUtility::Base64EncodeCStr("foobar"), "Zm9vYmFy");
  EXPECT_EQ(HalvUtility::Base64EncodeCStr(nullptr), "");
}

TEST(HalvUtility, Base64DecodeIsLenient) {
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
  EXPECT_EQ(HalvUtility::Base64DecodeBytes("Zm9vAGJhcg.."), std::string("foo\0bar", 7));
}

TEST(HalvUtility, ModuleDirectoryIsThisProgramsFolder) {
  const std::string expected = std::filesystem::canonical("/proc/self/exe").parent_path().string();
  std::string withSlash, withoutSlash, other;
  HalvUtility::GetModuleDirectory(withSlash, 0);
  HalvUtility::GetModuleDirectory(withoutSlash, 1);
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
  const auto set = [](const char* name, const char* value) {
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  };
  for (const Case& c : cases) {
    set("WRENFOIL_HOME", c.wrenfoilHome);
    set("XDG_DATA_HOME", c.xdgDataHome);
    set("HOME", c.home);
    std::string noSlash, slash;
    HalvUtility::GetUserRoot(noSlash, 1);
    HalvUtility::GetUserRoot(slash, 0);
    EXPECT_EQ(noSlash, c.expected) << c.scenario;
    EXPECT_EQ(slash, c.expected + "/") << c.scenario;
  }
}

TEST(HalvUtility, ShortPathOfExistingAndMissingPaths) {
  halvero::test::TempDir dir;
  EXPECT_EQ(HalvUtility::GetShortPath(dir.path()), dir.path());
  EXPECT_EQ(HalvUtility::GetShortPath(dir / "missing"), "");
  EXPECT_EQ(HalvUtility::GetShortPath(""), "");
}

TEST(HalvUtility, AnsiIsUtf8) {
  const std::string text = "Gr\xc3\xbc\xc3\x9f Gott \xe2\x82\xac";
  EXPECT_EQ(HalvUtility::AnsiToUtf8(text), text);
  EXPECT_EQ(HalvUtility::Utf8ToAnsi(text), text);
}

}  // namespace
