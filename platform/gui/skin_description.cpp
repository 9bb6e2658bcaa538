/*
 * Turns the two skin files into a list of windows with their controls. Load reads both files and
 * hands them to Parse, which fills the name-to-id map, gathers the sections in file order and then
 * walks them twice, first for windows and then for controls. The id map must be complete before
 * that, because it decides which sections count as windows and which controls are kept. FindWindow
 * returns pointers into the window list, so they dangle after the next Parse.
 */
#include "platform/gui/skin_description.h"

#include <QString>

#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Empty parts are kept, so positions hold: "a,,b" gives three parts and an empty text gives one
// empty part.
std::vector<std::string> SplitList(std::string_view s) {
  std::vector<std::string> out;
  while (true) {
    const std::size_t comma = s.find(',');
    out.emplace_back(Trim(s.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return out;
}

// Takes the whole trimmed text or nothing: " -3 " gives -3, while "12px", "0x10", "+5", an empty
// text and a number too large for int give nullopt.
std::optional<int> ToInt(std::string_view s) {
  s = Trim(s);
  int value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// "a,b[,c,d]" into exactly count numbers.
bool ToInts(std::string_view s, int* out, std::size_t count) {
  const std::vector<std::string> parts = SplitList(s);
  if (parts.size() != count) return false;
  for (std::size_t i = 0; i < count; ++i) {
    const std::optional<int> v = ToInt(parts[i]);
    if (!v) return false;
    // A later part that fails leaves the earlier numbers in out, so callers may use them only
    // after true.
    out[i] = *v;
  }
  return true;
}

bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// "[IDW_MAIN_12]" names control 12 of IDW_MAIN: the part after the last '_' is digits.
bool SplitControlSection(const std::string& section, std::string& window) {
  const std::size_t underscore = section.rfind('_');
  // Without the length check a name ending in '_' would pass the loop below with no digit at all.
  if (underscore == std::string::npos || underscore + 1 >= section.size()) return false;
  for (std::size_t i = underscore + 1; i < section.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(section[i]))) return false;
  window = section.substr(0, underscore);
  return true;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

std::string FindSkinFile(const std::string& folder, const std::string& name) {
  const std::string direct = folder + "/" + name;
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return direct;
  // With an error code these calls report failure instead of throwing; a folder that cannot be
  // opened ends the loop at once and gives the direct path.
  std::error_code error;
  if (std::filesystem::exists(direct, error)) return direct;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string entry = it->path().filename().string();
    // If several entries differ only in case, the first one the directory yields wins, and that
    // order is not specified.
    if (SameIgnoringCase(entry, name)) return folder + "/" + entry;
  }
  return direct;
}

std::string SkinDescription::DecodeText(std::string_view bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
    // An odd last byte is dropped: 7 bytes are the mark, 2 units and one byte left over.
    const std::size_t units = (bytes.size() - 2) / 2;
    std::u16string text(units, u'\0');
    // Putting each unit together from its bytes makes the result independent of the machine's byte
    // order: 41 00 becomes 0x0041.
    for (std::size_t i = 0; i < units; ++i) text[i] = static_cast<char16_t>(b[2 + 2 * i] | (b[3 + 2 * i] << 8));
    return QString::fromStdU16String(text).toStdString();
  }
  if (bytes.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
    const std::size_t units = (bytes.size() - 2) / 2;
    std::u16string text(units, u'\0');
    for (std::size_t i = 0; i < units; ++i) text[i] = static_cast<char16_t>((b[2 + 2 * i] << 8) | b[3 + 2 * i]);
    return QString::fromStdU16String(text).toStdString();
  }
  if (bytes.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) bytes.remove_prefix(3);
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString();
}

bool SkinDescription::Load(const std::string& folder) {
  std::string resourceH, ui;
  // Both files are read before anything is changed, so a read failure keeps the former
  // description; once Parse starts, the former ids and windows are gone.
  if (!ReadFile(folder + "/Resource.h", resourceH) || !ReadFile(folder + "/the.ui", ui)) return false;
  folder_ = folder;
  return Parse(resourceH, ui);
}

bool SkinDescription::Parse(std::string_view resourceH, std::string_view ui) {
  ids_.clear();
  windows_.clear();

  std::istringstream defines{std::string(resourceH)};
  for (std::string line; std::getline(defines, line);) {
    std::istringstream words(line);
    std::string directive, name, value;
    // Only the third word is read as the number, so a comment after a space does no harm, and an
    // include guard without a value is skipped.
    if (!(words >> directive >> name >> value) || directive != "#define") continue;
    const std::optional<int> id = ToInt(value);
    if (!id) continue;
    // One name for two ids would hand a window another window's control.
    if (auto [it, added] = ids_.emplace(name, *id); !added && it->second != *id) {
      // The windows are cleared already, so after this failure no lookup finds anything.
      ids_.clear();
      return false;
    }
  }

  // Sections in file order; keys of a section in a map.
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> sections;
  std::istringstream text{DecodeText(ui)};
  for (std::string raw; std::getline(text, raw);) {
    const std::string_view line = Trim(raw);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      if (line.back() == ']' && line.size() > 2) sections.push_back({std::string(line.substr(1, line.size() - 2)), {}});
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || sections.empty()) continue;
    // The line is split at its first '=', so a value may contain more of them; a key repeated in a
    // section keeps its last value.
    sections.back().second[std::string(Trim(line.substr(0, equals)))] = std::string(Trim(line.substr(equals + 1)));
  }

  const auto value = [](const std::map<std::string, std::string>& keys, const char* key) {
    auto it = keys.find(key);
    return it == keys.end() ? std::string() : it->second;
  };

  // Windows come in a pass of their own, so a control's section may stand before its window's.
  for (const auto& [name, keys] : sections) {
    std::string window;
    // A name with a number at its end is a control only if the part before it is in the id list.
    // IDW_TAB_2 can thus still be a window when there is no IDW_TAB.
    if (SplitControlSection(name, window) && ids_.count(window)) continue;
    const std::optional<int> id = IdOf(name);
    if (!id) continue;
    SkinWindowInfo info;
    info.name = name;
    info.id = *id;
    info.caption = value(keys, "Caption");
    int size[2] = {0, 0};
    // A missing or malformed size, or one with a side of zero or less, leaves the window at 0 by
    // 0.
    if (ToInts(value(keys, "Size"), size, 2) && size[0] > 0 && size[1] > 0) {
      info.widthPx = size[0];
      info.heightPx = size[1];
    }
    info.background = value(keys, "Background");
    info.frameless = value(keys, "Frameless") == "1";
    info.style = value(keys, "Style");
    windows_.push_back(std::move(info));
  }

  for (const auto& [name, keys] : sections) {
    std::string windowName;
    if (!SplitControlSection(name, windowName)) continue;
    // This pointer into windows_ stays valid because the loop adds controls but no windows.
    SkinWindowInfo* window = nullptr;
    for (SkinWindowInfo& w : windows_)
      if (w.name == windowName) window = &w;
    if (!window) continue;
    SkinControl control;
    control.idName = value(keys, "Id");
    const std::optional<int> id = IdOf(control.idName);
    if (!id) continue;
    control.id = *id;
    control.type = value(keys, "Type");
    int rect[4] = {0, 0, 0, 0};
    // Unlike a window, a control may have zero width or height, and its position may be negative;
    // otherwise the rectangle stays all zero.
    if (ToInts(value(keys, "Rect"), rect, 4) && rect[2] >= 0 && rect[3] >= 0) {
      control.x = rect[0];
      control.y = rect[1];
      control.widthPx = rect[2];
      control.heightPx = rect[3];
    }
    control.text = value(keys, "Text");
    const std::string images = value(keys, "Images");
    // SplitList would turn an absent key into a list with one empty name.
    if (!images.empty()) control.images = SplitList(images);
    control.style = value(keys, "Style");
    control.tip = value(keys, "Tip");
    window->controls.push_back(std::move(control));
  }
  return !windows_.empty();
}

std::optional<int> SkinDescription::IdOf(std::string_view name) const {
  // The map's std::less<> allows a search by string_view without building a string.
  auto it = ids_.find(name);
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

const SkinWindowInfo* SkinDescription::FindWindow(int id) const {
  for (const SkinWindowInfo& w : windows_)
    if (w.id == id) return &w;
  return nullptr;
}

const SkinWindowInfo* SkinDescription::FindWindow(std::string_view name) const {
  for (const SkinWindowInfo& w : windows_)
    if (w.name == name) return &w;
  return nullptr;
}
