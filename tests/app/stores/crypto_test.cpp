/*
 * Checks triple DES encryption of passwords into Base64 text, and the key file that supplies the
 * key. The block cipher is held to a published example, and the text layer above it to round
 * trips, lengths and refusals. Most tests pass a fixed key; a Crypto built without one takes its
 * key from a file under the folder named by WRENFOIL_HOME, so the tests set that variable first.
 * The global new and delete are replaced so that one test can search the memory freed during a
 * decryption.
 */
#include "app/stores/crypto.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string_view>
#include <iterator>
#include <string>
#include <vector>

#include "app/stores/cipher_key_file.h"
#include "app/stores/des.h"
#include "app/shell/halv_utility.h"
#include "support/temp_dir.h"

namespace {

// While searchFreed is set, every heap block given back is searched for the marker, so a
// test sees whether a plain password is left behind in freed memory.
constexpr char kPasswordMarker[] = "plain-Xq7w-password-Zk9v";
// Atomic because operator delete may run on any thread.
std::atomic<bool> searchFreed{false};
// SearchFreedBlock only ever sets this, so a test clears it before it turns the search on.
std::atomic<bool> markerFreed{false};

// Runs inside operator delete and so must not use the heap itself: a std::string here would free
// memory and come back into this function. The string_view searches the block in place, which has
// to happen before the block is freed.
void SearchFreedBlock(const void* block, std::size_t bytes) {
  if (!block || !searchFreed) return;
  if (std::string_view(static_cast<const char*>(block), bytes).find(kPasswordMarker) != std::string_view::npos)
    markerFreed = true;
}

}  // namespace

// This replacement holds for the whole test program, not just for this file. A request for 0 bytes
// asks malloc for 1, because malloc(0) may return null and that would be taken for lack of memory.
void* operator new(std::size_t bytes) {
  if (void* block = std::malloc(bytes ? bytes : 1)) return block;
  throw std::bad_alloc();
}
// No size is passed to this form, so the allocator is asked. The usable size can be larger than
// what was requested, and the search then covers the spare bytes too.
void operator delete(void* block) noexcept {
  SearchFreedBlock(block, block ? malloc_usable_size(block) : 0);
  std::free(block);
}
void operator delete(void* block, std::size_t bytes) noexcept {
  SearchFreedBlock(block, bytes);
  std::free(block);
}

namespace {

using halvero::test::TempDir;

// Two digits make one byte, and an odd digit at the end is dropped: "0A1" gives the single byte
// 0x0A.
std::vector<std::uint8_t> FromHex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// The hex text must not hold more bytes than the key, since the copy has no bound of its own. The
// 48 digits used below give 24 bytes.
Des::Key KeyFromHex(const std::string& hex) {
  Des::Key key{};
  const auto bytes = FromHex(hex);
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

const Des::Key kTestKey = KeyFromHex("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123");

// NIST SP 800-67 Rev. 1, the three-key example (its plain text spells "qufck").
TEST(Des, KnownAnswerSp80067) {
  // Three blocks of 8 bytes. The example enciphers each on its own, with no chaining between them.
  const auto plain = FromHex("5468652071756663" "6B2062726F776E20" "666F78206A756D70");
  const auto cipher = FromHex("A826FD8CE53B855F" "CCE21C8112256FE6" "68D5C05DD9B6B900");
  std::vector<std::uint8_t> out(plain.size());
  ASSERT_TRUE(Des::EncryptBlocks(kTestKey, plain.data(), out.data(), out.size()));
  EXPECT_EQ(out, cipher);
  ASSERT_TRUE(Des::DecryptBlocks(kTestKey, cipher.data(), out.data(), out.size()));
  EXPECT_EQ(out, plain);
  EXPECT_FALSE(Des::EncryptBlocks(kTestKey, plain.data(), out.data(), 7)) << "only whole blocks";
}

TEST(Crypto, RoundTripsAndCipherLengths) {
  const Crypto crypto(kTestKey);
  // Lengths on and around a block edge, the empty text, and 16384, the longest accepted; one more
  // is refused below.
  for (std::size_t length : {0u, 1u, 7u, 8u, 9u, 16384u}) {
    std::string plain(length, '\0');
    // The characters run from '!' to 'z', so no zero byte occurs that would end the text early.
    for (std::size_t i = 0; i < length; ++i) plain[i] = static_cast<char>('!' + i % 90);
    std::string cipher, back;
    ASSERT_TRUE(crypto.Encrypt(plain, cipher)) << length;
    // Rounds up to whole blocks: 9 characters take (9 + 7) / 8 = 2 blocks, 8 take 1 and 0 take
    // none. A full block gets no extra padding block.
    const std::size_t blocks = (length + 7) / 8;
    EXPECT_EQ(HalvUtility::Base64DecodeBytes(cipher).size(), blocks * 8) << length;
    ASSERT_TRUE(crypto.Decrypt(cipher, back)) << length;
    EXPECT_EQ(back, plain) << length;
  }
  std::string cipher = "unchanged";
  EXPECT_FALSE(crypto.Encrypt(std::string(16385, 'x'), cipher));
  EXPECT_EQ(cipher, "unchanged");
}

TEST(Crypto, ShortPasswordIsOneBlockOfElevenCharactersAndOnePad) {
  const Crypto crypto(kTestKey);
  for (const std::string plain : {"a", "secret", "12345678"}) {
    std::string cipher;
    ASSERT_TRUE(crypto.Encrypt(plain, cipher));
    // One block has 64 bits. At 6 bits a character that takes 11 characters, and one pad fills the
    // group up to 12.
    EXPECT_EQ(cipher.size(), 12u) << plain;
    EXPECT_EQ(cipher.back(), '.') << plain;
    EXPECT_EQ(cipher.find_first_of("+/="), std::string::npos) << "URL-safe alphabet: " << cipher;
  }
  // The stored form is plain 3DES-ECB of the zero-filled text: the first block of the
  // standard example gives the same cipher block.
  std::string cipher;
  ASSERT_TRUE(crypto.Encrypt("The qufck brown fox jump", cipher));
  // The length 24 is given because the last byte is zero, and a plain C string would lose it.
  EXPECT_EQ(cipher, HalvUtility::Base64Encode(std::string("\xA8\x26\xFD\x8C\xE5\x3B\x85\x5F\xCC\xE2\x1C\x81\x12\x25\x6F\xE6"
                                                          "\x68\xD5\xC0\x5D\xD9\xB6\xB9\x00", 24)));
}

TEST(Crypto, EmbeddedZeroCutsThePassword) {
  const Crypto crypto(kTestKey);
  std::string cipher, back;
  // The length 5 keeps the zero inside the string. Without it the test would hand over just "ab"
  // and show nothing.
  ASSERT_TRUE(crypto.Encrypt(std::string("ab\0cd", 5), cipher));
  ASSERT_TRUE(crypto.Decrypt(cipher, back));
  EXPECT_EQ(back, "ab");
}

TEST(Crypto, DecryptRefusesWhatIsNotCipherText) {
  const Crypto crypto(kTestKey);
  // 16392 is 2049 whole blocks, so that case can fail only for its size, while 7 and 9 bytes fail
  // for not being whole blocks.
  const std::pair<const char*, std::string> cases[] = {
      {"not Base64", "!!!!"},
      {"seven bytes", HalvUtility::Base64Encode("1234567")},
      {"nine bytes", HalvUtility::Base64Encode("123456789")},
      {"over 16384 bytes", HalvUtility::Base64Encode(std::string(16392, 'x'))},
  };
  for (const auto& [scenario, text] : cases) {
    std::string out = "unchanged";
    EXPECT_FALSE(crypto.Decrypt(text, out)) << scenario;
    EXPECT_EQ(out, "unchanged") << scenario;
  }
}

TEST(Crypto, DecryptLeavesNoPlainPasswordInFreedMemory) {
  const Crypto crypto(kTestKey);
  // The marker has 24 characters, too many for the small buffer inside common std::string types,
  // so copies of it land on the heap where the search can see them.
  const std::string password = kPasswordMarker;
  std::string cipher;
  ASSERT_TRUE(crypto.Encrypt(password, cipher));
  std::string plain;
  // Room is made beforehand, so that taking the result need not allocate for plain while the
  // search is on.
  plain.reserve(64);
  markerFreed = false;
  searchFreed = true;
  const bool decrypted = crypto.Decrypt(cipher, plain);
  // Turned off before the checks, since the test's own strings hold the marker and are freed
  // later.
  searchFreed = false;
  EXPECT_TRUE(decrypted);
  EXPECT_EQ(plain, password);
  EXPECT_FALSE(markerFreed);
}

class CipherKeyFileTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("WRENFOIL_HOME", root.path().c_str(), 1); }
  void TearDown() override { unsetenv("WRENFOIL_HOME"); }
  TempDir root;
};

TEST_F(CipherKeyFileTest, MadeOnFirstUsePrivateAndReused) {
  const std::string path = CipherKeyFile::DefaultPath();
  EXPECT_EQ(path, root / "data/cipher.key");
  std::string cipher;
  ASSERT_TRUE(Crypto().Encrypt("hunter2", cipher));

  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The file is the bare 24-byte key, without header or line end.
  EXPECT_EQ(info.st_size, 24);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A later run (a new Crypto) reads the same key back.
  std::string back;
  ASSERT_TRUE(Crypto().Decrypt(cipher, back));
  EXPECT_EQ(back, "hunter2");
  // Another user's key (another root) cannot read it.
  TempDir other;
  setenv("WRENFOIL_HOME", other.path().c_str(), 1);
  std::string foreign;
  // A wrong key yields other bytes, which may or may not be refused. Either outcome passes, as
  // long as the password does not come back.
  EXPECT_TRUE(!Crypto().Decrypt(cipher, foreign) || foreign != "hunter2");
}

TEST_F(CipherKeyFileTest, DamagedKeyFileIsNotReplaced) {
  const std::string path = root / "cipher.key";
  // One content too short and one a single byte too long. Replacing such a file with a new key
  // would leave every password stored under the old one unreadable.
  for (const std::string& content : {std::string("short"), std::string(25, 'k')}) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    EXPECT_FALSE(CipherKeyFile::LoadOrCreate(path).has_value()) << content.size();
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content) << "never overwritten";
  }
  EXPECT_FALSE(CipherKeyFile::LoadOrCreate("").has_value());
  // Without a key nothing is encrypted or decrypted.
  setenv("WRENFOIL_HOME", "/proc/no-such-root", 1);
  std::string out;
  EXPECT_FALSE(Crypto().Encrypt("x", out));
  // An empty text round-trips when there is a key, so this refusal comes from the missing key.
  EXPECT_FALSE(Crypto().Decrypt("", out));
}

}  // namespace
