#pragma once
// The skin description: the id list "Resource.h" (#define NAME number) and the skin file
// "the.ui", INI-style text (UTF-16 with a byte-order mark, or UTF-8) whose sections name
// the windows ([IDW_MAIN]) and their controls ([IDW_MAIN_0], [IDW_MAIN_1], ...).
//
// Window keys: Caption, Size=w,h, Background (a bitmap of the skin folder), Frameless=0|1,
// Style (a Qt style sheet for the window's own controls: its rules name the window, as in
// "#IDW_MAIN > QLabel{...}", because an unscoped rule would also reach every dialog and
// message box the window opens and paint them in the skin's colours). Control keys: Id (a
// name of the id list), Type (Button, Check, Radio, Static, Edit, Password, ReadOnly (an
// edit only the window changes), MultiEdit and MultiReadOnly (their multi-line kinds), Combo,
// DropList, List, Slider, Progress, Picture, FooButton (owner-drawn: its first image drawn with
// magenta transparent), Placeholder, NativeView (a native child window for another drawer, see
// WidgetSurface::ControlNativeHandle)), Rect=x,y,w,h, Text, Images (normal,
// hover, pressed, checked bitmaps), Style, Tip.
//
// Thread: plain data; any thread.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The path of a file of the skin folder: folder/name when it exists, else the folder's
// entry whose name equals name without regard to ASCII case (skins name their bitmaps in
// any case: "CallLog1.BMP" is asked for as "Calllog1.bmp"). folder/name when none matches,
// and for a name that leaves the folder (a '/' or "..").
std::string FindSkinFile(const std::string& folder, const std::string& name);

struct SkinControl {
  int id = 0;
  std::string idName;
  std::string type;
  int x = 0, y = 0, widthPx = 0, heightPx = 0;
  std::string text;
  std::vector<std::string> images;
  std::string style;
  std::string tip;
};

struct SkinWindowInfo {
  std::string name;
  int id = 0;
  std::string caption;
  int widthPx = 0, heightPx = 0;
  std::string background;
  bool frameless = false;
  std::string style;
  std::vector<SkinControl> controls;
};

class SkinDescription {
 public:
  // Reads <folder>/Resource.h and <folder>/the.ui. False when either is missing or
  // unreadable or when the skin names no window.
  bool Load(const std::string& folder);

  // From the two files' bytes. Lines that do not parse are skipped; a control whose id
  // is not in the id list is left out. False when the id list gives one name two ids.
  bool Parse(std::string_view resourceH, std::string_view ui);

  // The id of a name in the id list.
  std::optional<int> IdOf(std::string_view name) const;
  const SkinWindowInfo* FindWindow(int id) const;
  const SkinWindowInfo* FindWindow(std::string_view name) const;
  const std::string& folder() const { return folder_; }
  std::size_t windowCount() const { return windows_.size(); }

  // The text of the skin file in UTF-8: UTF-16LE/BE by their byte-order marks, else UTF-8
  // (a UTF-8 byte-order mark is dropped).
  static std::string DecodeText(std::string_view bytes);

 private:
  std::string folder_;
  std::map<std::string, int, std::less<>> ids_;
  std::vector<SkinWindowInfo> windows_;
};
