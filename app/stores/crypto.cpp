#include "app/stores/crypto.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <vector>

#include "app/stores/cipher_key_file.h"
#include "app/shell/halv_utility.h"

namespace {

// A working buffer that holds the plain password at some point: wiped before it is freed.
struct WipedBytes {
  explicit WipedBytes(std::vector<std::uint8_t> initial) : bytes(std::move(initial)) {}
  ~WipedBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  std::vector<std::uint8_t> bytes;
};

}  // namespace

Crypto::Crypto() : key_(CipherKeyFile::LoadOrCreate(CipherKeyFile::DefaultPath())) {}

bool Crypto::Encrypt(std::string_view plain, std::string& out) const {
  if (!key_ || plain.size() > kMaxPlainBytes) return false;
  const std::size_t padded = (plain.size() + Des::kBlockBytes - 1) / Des::kBlockBytes * Des::kBlockBytes;
  WipedBytes paddedPlain(std::vector<std::uint8_t>(padded, 0));
  std::vector<std::uint8_t>& buffer = paddedPlain.bytes;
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
  WipedBytes decrypted(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  std::vector<std::uint8_t>& buffer = decrypted.bytes;
  if (!Des::DecryptBlocks(*key_, buffer.data(), buffer.data(), buffer.size())) return false;
  const auto end = std::find(buffer.begin(), buffer.end(), std::uint8_t{0});
  // From the bytes directly: assigning from the vector's iterators goes through an
  // unwiped temporary string.
  out.assign(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(end - buffer.begin()));
  return true;
}
