// Stored texts (recording folders, cipher text) come back from database files that may
// be damaged: the Base64 decoder and the password decryption must take any bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/stores/crypto.h"
#include "app/shell/halv_utility.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Crypto crypto(Des::Key{7, 7, 7, 7, 7, 7, 7, 7, 1, 1, 1, 1, 1, 1, 1, 1, 3, 3, 3, 3, 3, 3, 3, 3});
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string bytes = HalvUtility::Base64DecodeBytes(text);
  if (bytes.size() > text.size()) __builtin_trap();
  // Whatever decodes must encode back to the same bytes.
  if (HalvUtility::Base64DecodeBytes(HalvUtility::Base64Encode(bytes)) != bytes) __builtin_trap();
  std::string plain;
  if (crypto.Decrypt(text, plain) && plain.size() > bytes.size()) __builtin_trap();
  return 0;
}
