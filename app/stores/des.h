#pragma once
// Three-key Triple-DES (EDE, NIST SP 800-67 keying option 1) on whole 8-byte blocks in
// ECB mode, over OpenSSL. Stateless; safe on any thread.

#include <array>
#include <cstddef>
#include <cstdint>

class Des {
 public:
  static constexpr std::size_t kBlockBytes = 8;
  static constexpr std::size_t kKeyBytes = 24;  // K1, K2, K3 in that order
  using Key = std::array<std::uint8_t, kKeyBytes>;

  // Encrypt (K1), decrypt (K2), encrypt (K3) each block of in into out. length must be a
  // multiple of 8; in and out may be the same buffer. False when OpenSSL fails.
  static bool EncryptBlocks(const Key& key, const std::uint8_t* in, std::uint8_t* out, std::size_t length);
  // The reverse: decrypt (K3), encrypt (K2), decrypt (K1).
  static bool DecryptBlocks(const Key& key, const std::uint8_t* in, std::uint8_t* out, std::size_t length);
};
