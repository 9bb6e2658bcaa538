/*
 * Turns text into Base64 of DES blocks and back, with one key obtained at construction. Without a
 * key both directions return false and leave the output alone.
 */
#include "app/shell/crypto.h"

#include <algorithm>
#include <vector>

#include "app/shell/cipher_key_file.h"
#include "app/shell/halv_utility.h"

Crypto::Crypto() : key_(CipherKeyFile::LoadOrCreate(CipherKeyFile::DefaultPath())) {}

bool Crypto::Encrypt(std::string_view plain, std::string& out) const {
  if (!key_ || plain.size() > kMaxPlainBytes) return false;
  // Rounds up to whole blocks: with DES's 8 bytes, 11 characters take (11 + 7) / 8 * 8 = 16, and
  // 16 stay 16 with no padding.
  const std::size_t padded = (plain.size() + Des::kBlockBytes - 1) / Des::kBlockBytes * Des::kBlockBytes;
  std::vector<std::uint8_t> buffer(padded, 0);
  std::copy(plain.begin(), plain.end(), buffer.begin());
  if (!Des::EncryptBlocks(*key_, buffer.data(), buffer.data(), buffer.size())) return false;
  out = HalvUtility::Base64Encode(std::string_view(reinterpret_cast<const char*>(buffer.data()), buffer.size()));
  return true;
}

bool Crypto::Decrypt(std::string_view cipher, std::string& out) const {
  if (!key_) return false;
  if (cipher.empty()) {  // what an empty password encrypts to
    out.clear();
    return true;
  }
  const std::string bytes = HalvUtility::Base64DecodeBytes(cipher);
  if (bytes.empty() || bytes.size() % Des::kBlockBytes != 0 || bytes.size() > kMaxPlainBytes) return false;
  std::vector<std::uint8_t> buffer(bytes.begin(), bytes.end());
  if (!Des::DecryptBlocks(*key_, buffer.data(), buffer.data(), buffer.size())) return false;
  // The first zero byte ends the text, which drops the padding; plain text must therefore hold no
  // NUL itself.
  const auto end = std::find(buffer.begin(), buffer.end(), std::uint8_t{0});
  out.assign(buffer.begin(), end);
  return true;
}
