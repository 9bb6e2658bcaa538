/*
 * Path, permission and Base64 helpers built on POSIX calls and one lookup table. Both directory
 * getters finish through the same slash rule, so their results can be joined with a file name in
 * the same way. The folder and file creators pass owner-only modes in the creating call itself,
 * while a separate function tightens what already exists. Encoding writes the URL-safe alphabet;
 * decoding looks each byte up in a table built at compile time, and the C-string variants turn a
 * null pointer into an empty text before they delegate.
 */
#include "app/shell/halv_utility.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/paths/user_root.h"

namespace {

constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kPad = '.';

// 0..63 for a character of either alphabet, -1 for padding, -2 for anything else.
constexpr std::array<signed char, 256> MakeDecodeTable() {
  std::array<signed char, 256> table{};
  for (auto& entry : table) entry = -2;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kUrlAlphabet[i])] = static_cast<signed char>(i);
  // '-' and '_' already hold 62 and 63 from the loop, so these two entries let the standard
  // alphabet decode to the same values.
  table['+'] = 62;
  table['/'] = 63;
  table['='] = -1;
  table['.'] = -1;
  return table;
}
constexpr auto kDecodeTable = MakeDecodeTable();

// Any noSlash value other than 1 asks for the slash, and an empty path then becomes "/". With 1,
// all trailing slashes go, but the size test keeps the root "/" itself.
void AppendSlash(std::string& path, int noSlash) {
  if (noSlash != 1 && (path.empty() || path.back() != '/')) path += '/';
  if (noSlash == 1) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
  }
}

}  // namespace

int HalvUtility::CompareNoCase(std::string_view a, std::string_view b) {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < common; ++i) {
    // toupper is defined only for unsigned char values and EOF, so a byte above 127 in UTF-8 text
    // must be cast first.
    const int ca = std::toupper(static_cast<unsigned char>(a[i]));
    const int cb = std::toupper(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  // Reached only when the common part matches: "ab" against "ABC" gives -1.
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::string HalvUtility::GetShortPath(const std::string& path) {
  struct stat info {};
  if (path.empty() || stat(path.c_str(), &info) != 0) return {};
  return path;
}

void HalvUtility::GetModuleDirectory(std::string& out, int noSlash) {
  std::array<char, 4096> buffer{};
  // readlink writes no terminator, so the string is built from the returned count; an error
  // returns -1 and leaves the path empty.
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  std::string path = length > 0 ? std::string(buffer.data(), static_cast<std::size_t>(length)) : std::string();
  const std::size_t slash = path.rfind('/');
  // "/opt/x/prog" gives "/opt/x"; for "/prog" the slash is at 0 and one character is kept, giving
  // "/".
  out = slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
  AppendSlash(out, noSlash);
}

void HalvUtility::GetUserRoot(std::string& out, int noSlash) {
  out = halvero::paths::userRoot();
  AppendSlash(out, noSlash);
}

bool HalvUtility::CreatePrivateFolder(const std::string& path) {
  if (path.empty()) return false;
  namespace fs = std::filesystem;
  // The missing folders from the outermost in, so each is private before anything goes in.
  fs::path p = fs::path(path).lexically_normal();
  if (!p.has_filename() && p != p.root_path()) p = p.parent_path();  // a trailing '/'
  std::vector<fs::path> missing;
  std::error_code error;
  // Walks up until something exists: for "/a/b/c" with only "/a" present it collects "/a/b/c",
  // then "/a/b". A relative path ends at the empty parent, and the break stops at a root, which is
  // its own parent.
  while (!p.empty() && !fs::exists(p, error)) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
    p = p.parent_path();
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is accepted because another process may create the folder between the check and this
    // call; the final is_directory test still rejects a plain file of that name.
    if (mkdir(it->c_str(), S_IRWXU) != 0 && errno != EEXIST) return false;
  }
  return fs::is_directory(path, error);
}

bool HalvUtility::MakePrivate(const std::string& path) {
  struct stat info {};
  // lstat looks at the link itself, whereas chmod would follow it and change the target.
  if (path.empty() || lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return true;
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) == 0) return true;
  // The mask keeps the owner's bits as they are, so 0640 becomes 0600; set-user-ID, set-group-ID
  // and sticky bits are dropped too.
  return chmod(path.c_str(), info.st_mode & S_IRWXU) == 0;
}

bool HalvUtility::CreatePrivateFile(const std::string& path) {
  if (path.empty()) return false;
  // O_EXCL joins the existence test and the creation in one step. An existing file is neither
  // opened nor truncated, and it keeps its mode.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  struct stat info {};
  // errno is read before stat can overwrite it. stat follows links, so a link to a missing target
  // gives false.
  return errno == EEXIST && stat(path.c_str(), &info) == 0;
}

std::string HalvUtility::Base64Encode(std::string_view bytes) {
  std::string out;
  // Four characters for each started group of three: 5 bytes reserve (5 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // "Man" is 0x4D 0x61 0x6E; the 24 bits split into 19, 22, 5 and 46, which gives "TWFu".
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    out += kUrlAlphabet[(v >> 18) & 63];
    out += kUrlAlphabet[(v >> 12) & 63];
    out += kUrlAlphabet[(v >> 6) & 63];
    out += kUrlAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Missing low bytes count as zero: "M" becomes "TQ.." and "Ma" becomes "TWF.".
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kUrlAlphabet[(v >> 18) & 63];
    out += kUrlAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kUrlAlphabet[(v >> 6) & 63] : kPad;
    out += kPad;
  }
  return out;
}

std::string HalvUtility::Base64EncodeCStr(const char* text) {
  return Base64Encode(text ? std::string_view(text) : std::string_view());
}

std::string HalvUtility::Base64DecodeBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  unsigned accumulator = 0;
  int bits = 0;
  for (const char c : text) {
    const int value = kDecodeTable[static_cast<unsigned char>(c)];
    if (value == -1) break;
    if (value < 0) continue;
    // Old bits simply shift out of the top, as only the lowest bits still count. For "TWFu", 12
    // bits after 'W' yield 'M' and leave 4, 'F' makes 10 and yields 'a', 'u' makes 8 and yields
    // 'n'.
    accumulator = (accumulator << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((accumulator >> bits) & 0xFF);
    }
  }
  // Fewer than 8 bits left over are the zero fill of the last group, not data.
  return out;
}

std::string HalvUtility::Base64Decode(std::string_view text) {
  std::string bytes = Base64DecodeBytes(text);
  if (const std::size_t nul = bytes.find('\0'); nul != std::string::npos) bytes.resize(nul);
  return bytes;
}

std::string HalvUtility::Base64DecodeCStr(const char* text) {
  return Base64Decode(text ? std::string_view(text) : std::string_view());
}
