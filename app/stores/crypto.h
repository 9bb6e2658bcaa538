#pragma once
// The cipher that keeps the SIP password unreadable in the account databases:
// Triple-DES EDE in ECB over the text, zero-filled to whole 8-byte blocks, written as
// URL-safe Base64 with '.' padding. Stateless apart from its key; safe on any thread.

#include <optional>
#include <string>
#include <string_view>

#include "app/stores/des.h"

class Crypto {
 public:
  static constexpr std::size_t kMaxPlainBytes = 16384;

  // The key of the per-user key file (made on first use). When the file cannot be read
  // or made, every operation fails.
  Crypto();
  explicit Crypto(const Des::Key& key) : key_(key) {}

  // False (out unchanged) for more than 16,384 bytes or without a key.
  bool Encrypt(std::string_view plain, std::string& out) const;

  // False (out unchanged) when a non-empty text does not decode to a whole number of
  // 8-byte blocks of at most 16,384 bytes, or without a key. Otherwise out is the plain
  // text up to its first zero byte (the padding); an empty text gives an empty password.
  bool Decrypt(std::string_view cipher, std::string& out) const;

 private:
  std::optional<Des::Key> key_;
};
