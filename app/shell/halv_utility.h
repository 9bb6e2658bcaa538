#pragma once
// Text and path helpers that the whole application uses. Stateless; every operation is a
// static function, safe on any thread.
//
// Narrow texts are UTF-8: on this system the "ANSI" code page is UTF-8, so the ANSI/UTF-8
// conversions hand the text back unchanged.

#include <string>
#include <string_view>

class HalvUtility {
 public:
  // -1, 0 or 1, comparing upper-case forms byte by byte, then lengths.
  static int CompareNoCase(std::string_view a, std::string_view b);

  // Kept for callers that want a short form of a path: there are no 8.3 names here, so an
  // existing path is given back as it is, a missing one as an empty text.
  static std::string GetShortPath(const std::string& path);

  // The folder of the running executable (from /proc/self/exe); a '/' is appended unless
  // noSlash is 1.
  static void GetModuleDirectory(std::string& out, int noSlash);

  // The per-user root that holds data/, Users/, Skins/Wrenfoil/, RecordFiles/ and sound/:
  // $WRENFOIL_HOME when set and not empty, else $XDG_DATA_HOME/Wrenfoil, else
  // ~/.local/share/Wrenfoil. A '/' is appended unless noSlash is 1. The folder is not
  // created here.
  static void GetUserRoot(std::string& out, int noSlash);

  // Creates a folder and any missing parents, each one made here readable by its owner
  // only (0700): the data root holds the contacts, the call history and the accounts.
  // Existing folders are left as they are. False when the folder cannot be made.
  static bool CreatePrivateFolder(const std::string& path);

  // Takes every right of the group and of others from an existing file or folder (so
  // 0755 becomes 0700, 0644 0600); a missing path or a symbolic link is left alone.
  // False when the mode could not be changed.
  static bool MakePrivate(const std::string& path);

  // Creates an empty file readable by its owner only (0600) when none exists, so what is
  // written into it later is never readable by others, not even for a moment. True when
  // the file exists afterwards.
  static bool CreatePrivateFile(const std::string& path);

  static std::string AnsiToUtf8(std::string_view text) { return std::string(text); }
  static std::string Utf8ToAnsi(std::string_view text) { return std::string(text); }

  // URL-safe Base64 (RFC 4648 section 5: '-' and '_') with '.' as the padding character.
  static std::string Base64Encode(std::string_view bytes);
  static std::string Base64EncodeCStr(const char* text);

  // Lenient decoding: both alphabets, '=' or '.' ends the data, any other character is
  // skipped. The result is cut at its first NUL byte.
  static std::string Base64Decode(std::string_view text);
  static std::string Base64DecodeCStr(const char* text);

  // Decoding without the cut at NUL, for binary data such as cipher text.
  static std::string Base64DecodeBytes(std::string_view text);
};

// The call window picks its newer-system behaviour by this test; every system this
// program runs on counts as one.
inline bool IsWindowsVistaOrLater() { return true; }
