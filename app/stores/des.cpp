/*
 * Both directions share one routine that drives an OpenSSL cipher context over whole blocks; the
 * public methods differ in the direction flag they hand it.
 */
#include "app/stores/des.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>

namespace {

bool RunEcb(const Des::Key& key, const std::uint8_t* in, std::uint8_t* out, std::size_t length, int encrypt) {
  // OpenSSL takes the length as an int, so a larger one is refused before the cast below. 20 bytes
  // fail too, as 20 % 8 is 4.
  if (length % Des::kBlockBytes != 0 || length > static_cast<std::size_t>(INT_MAX)) return false;
  if (length == 0) return true;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!context) return false;
  if (EVP_CipherInit_ex(context.get(), EVP_des_ede3_ecb(), nullptr, key.data(), nullptr, encrypt) != 1) return false;
  // Blocks are whole already; the caller pads with zeros.
  EVP_CIPHER_CTX_set_padding(context.get(), 0);
  int written = 0;
  if (EVP_CipherUpdate(context.get(), out, &written, in, static_cast<int>(length)) != 1) return false;
  int tail = 0;
  if (EVP_CipherFinal_ex(context.get(), out + written, &tail) != 1) return false;
  // Without padding the final step adds nothing, so 24 bytes in must give 24 out.
  return static_cast<std::size_t>(written + tail) == length;
}

}  // namespace

bool Des::EncryptBlocks(const Key& key, const std::uint8_t* in, std::uint8_t* out, std::size_t length) {
  return RunEcb(key, in, out, length, 1);
}

bool Des::DecryptBlocks(const Key& key, const std::uint8_t* in, std::uint8_t* out, std::size_t length) {
  return RunEcb(key, in, out, length, 0);
}
