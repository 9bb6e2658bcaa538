#pragma once
// The per-user password cipher key: 24 random bytes in a file readable by its owner only
// (mode 0600), made on first use. Stored passwords can be read back only with the key
// that wrote them, so an existing file is never replaced.
//
// Thread: any thread; two processes making the file at once end up with one key.

#include <optional>
#include <string>

#include "app/stores/des.h"

class CipherKeyFile {
 public:
  // The key file below the per-user root: "data/cipher.key".
  static std::string DefaultPath();

  // Reads the key at path; when the file is missing, creates it (and its folder) with a
  // fresh random key. Nothing when the file cannot be read or made, or does not hold
  // exactly 24 bytes.
  static std::optional<Des::Key> LoadOrCreate(const std::string& path);
};
