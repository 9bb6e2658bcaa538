// Reading the skin description: the id list, the skin file in UTF-16 or UTF-8, and
// lines or ids that do not parse.

#include <gtest/gtest.h>

#include <fstream>

#include "platform/gui/skin_description.h"
#include "support/temp_dir.h"

namespace {

// The last two lines define nothing: one has no value, and the other has a letter after its
// digits, so it is not read as 12.
constexpr char kIds[] =
    "// ids\n"
    "#define IDW_MAIN   1000\n"
    "#define IDC_BTN_MIN 1001\n"
    "#define IDC_STA_NAME 1008\n"
    "#define IDD_LOGIN 171\n"
    "#define BROKEN\n"
    "#define NOT_A_NUMBER 12x\n";

// A section named after an id is a window, and the same name with a number added is one of its
// controls. Only IDW_MAIN and IDD_LOGIN become windows: NOT_AN_ID is missing from the id list, and
// so is the window that IDW_OTHER_3 would belong to. The two malformed lines at the end must not
// spoil what was read before them.
constexpr char kUi[] =
    "; skin\n"
    "[IDW_MAIN]\n"
    "Caption=Wrenfoil\n"
    "Size=320,600\n"
    "Background=Main.bmp\n"
    "Frameless=1\n"
    "[IDW_MAIN_0]\n"
    "Id=IDC_BTN_MIN\n"
    "Type=Button\n"
    "Rect=262,10,22,22\n"
    "Images=Main_N.bmp, Main_H.bmp ,Main_S.bmp\n"
    "[IDW_MAIN_1]\n"
    "Id=IDC_UNKNOWN\n"
    "Type=Static\n"
    "[IDW_MAIN_2]\n"
    "Id=IDC_STA_NAME\n"
    "Type=Static\n"
    "Rect=1,2,3\n"
    "Text=a=b\n"
    "[IDD_LOGIN]\n"
    "Size=0,-4\n"
    "[NOT_AN_ID]\n"
    "Caption=x\n"
    "[IDW_OTHER_3]\n"
    "Id=IDC_BTN_MIN\n"
    "garbage line\n"
    "[unterminated\n";

// Correct for ASCII only, where each UTF-16 unit is the character followed by a zero byte. The
// mark is built with an explicit length of 2.
std::string Utf16Le(const std::string& ascii, bool bom) {
  std::string out = bom ? std::string("\xFF\xFE", 2) : std::string();
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

TEST(SkinDescription, ReadsWindowsAndControlsByTheIdList) {
  // The same skin as plain text, as UTF-16 with its mark and as UTF-8 with its mark must give
  // identical results.
  for (const std::string& ui : {std::string(kUi), Utf16Le(kUi, true), "\xEF\xBB\xBF" + std::string(kUi)}) {
    SkinDescription skin;
    ASSERT_TRUE(skin.Parse(kIds, ui));
    EXPECT_EQ(skin.windowCount(), 2u);
    EXPECT_EQ(skin.IdOf("IDC_STA_NAME"), 1008);
    EXPECT_FALSE(skin.IdOf("BROKEN"));
    EXPECT_FALSE(skin.IdOf("NOT_A_NUMBER"));

    const SkinWindowInfo* main = skin.FindWindow(1000);
    ASSERT_NE(main, nullptr);
    // Looking up by number and by name leads to the same window object, not to two copies.
    EXPECT_EQ(main, skin.FindWindow("IDW_MAIN"));
    EXPECT_EQ(main->caption, "Wrenfoil");
    EXPECT_EQ(main->widthPx, 320);
    EXPECT_EQ(main->heightPx, 600);
    EXPECT_TRUE(main->frameless);
    EXPECT_EQ(main->background, "Main.bmp");
    // The control with an unknown id is left out.
    ASSERT_EQ(main->controls.size(), 2u);
    const SkinControl& min = main->controls[0];
    EXPECT_EQ(min.id, 1001);
    EXPECT_EQ(min.type, "Button");
    EXPECT_EQ(min.x, 262);
    EXPECT_EQ(min.heightPx, 22);
    // The file puts spaces around the commas; they are not part of the names.
    EXPECT_EQ(min.images, (std::vector<std::string>{"Main_N.bmp", "Main_H.bmp", "Main_S.bmp"}));
    // A rectangle of three numbers is ignored; a value keeps its own '='.
    EXPECT_EQ(main->controls[1].widthPx, 0);
    EXPECT_EQ(main->controls[1].text, "a=b");

    const SkinWindowInfo* login = skin.FindWindow(171);
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->widthPx, 0);  // a size below 1 is no size
  }
}

TEST(SkinDescription, NothingToShowIsAFailure) {
  SkinDescription skin;
  EXPECT_FALSE(skin.Parse(kIds, ""));
  // Without an id list no section name can be resolved, so a well-formed skin file still yields no
  // window.
  EXPECT_FALSE(skin.Parse("", kUi));
  EXPECT_FALSE(skin.Parse(kIds, std::string("\xFF\xFE\x5B", 3)));  // half a character
  EXPECT_FALSE(skin.Load("/nonexistent/skin"));
}

TEST(SkinDescription, OneNameForTwoIdsIsRefused) {
  SkinDescription skin;
  // The list already gives this name 1001, and 1011 contradicts it. The whole parse fails, and
  // afterwards the name has neither value.
  EXPECT_FALSE(skin.Parse(std::string(kIds) + "#define IDC_BTN_MIN 1011\n", kUi));
  EXPECT_FALSE(skin.IdOf("IDC_BTN_MIN"));
  // Repeating a definition with the same number is harmless. The object that has just failed is
  // used again here, so a failure must not linger into the next parse.
  EXPECT_TRUE(skin.Parse(std::string(kIds) + "#define IDC_BTN_MIN 1001\n", kUi));  // the same again
}

TEST(SkinDescription, DecodesBothUtf16ByteOrders) {
  // The length is passed because the text contains zero bytes, at which a plain literal would be
  // cut off. U+00E9 becomes the two UTF-8 bytes C3 A9.
  EXPECT_EQ(SkinDescription::DecodeText(std::string("\xFF\xFEh\0\xE9\0", 6)), "h\xC3\xA9");
  EXPECT_EQ(SkinDescription::DecodeText(std::string("\xFE\xFF\0h\0\xE9", 6)), "h\xC3\xA9");
}

}  // namespace

TEST(SkinDescription, SkinFilesAreFoundWhateverTheCaseOfTheirNames) {
  halvero::test::TempDir dir;
  // The two spellings of exact.bmp are separate files only where the file system tells case apart.
  for (const char* name : {"CallLog1.BMP", "exact.bmp", "EXACT.bmp"}) std::ofstream(dir / name) << "x";
  const std::string folder = dir.path();
  struct Case {
    const char* asked;
    // A match comes back in the spelling on disk. With no match the result is the folder joined
    // with the name as asked, so the caller gets a path that may not exist rather than an empty
    // string.
    std::string found;
  } cases[] = {
      {"Calllog1.bmp", folder + "/CallLog1.BMP"},
      {"exact.bmp", folder + "/exact.bmp"},  // an exact name wins over another case
      {"Missing.bmp", folder + "/Missing.bmp"},
      {"../CallLog1.BMP", folder + "/../CallLog1.BMP"},  // never looked for outside the folder
  };
  for (const Case& c : cases) EXPECT_EQ(FindSkinFile(folder, c.asked), c.found) << c.asked;
}
