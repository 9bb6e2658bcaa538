#include "app/stores/cipher_key_file.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "app/shell/halv_utility.h"

namespace {

bool ReadAll(int fd, std::uint8_t* data, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = read(fd, data + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  // The file must end here: a longer file is not a key of ours.
  std::uint8_t extra;
  ssize_t n;
  do n = read(fd, &extra, 1);
  while (n < 0 && errno == EINTR);
  return n == 0;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = write(fd, data + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<Des::Key> ReadKey(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  Des::Key key{};
  const bool ok = ReadAll(fd, key.data(), key.size());
  close(fd);
  if (!ok) return std::nullopt;
  return key;
}

}  // namespace

std::string CipherKeyFile::DefaultPath() {
  std::string root;
  HalvUtility::GetUserRoot(root, 0);
  return root + "data/cipher.key";
}

std::optional<Des::Key> CipherKeyFile::LoadOrCreate(const std::string& path) {
  if (path.empty()) return std::nullopt;
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) return ReadKey(path);
  if (errno != ENOENT) return std::nullopt;

  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) HalvUtility::CreatePrivateFolder(parent.string());

  Des::Key key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return std::nullopt;
  // Write a private temporary file, then link it into place: a second process racing us
  // either wins (we read its key) or loses, and no reader ever sees half a key.
  std::string temporary = path + ".XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const bool written = fchmod(fd, S_IRUSR | S_IWUSR) == 0 && WriteAll(fd, key.data(), key.size()) && fsync(fd) == 0;
  close(fd);
  const bool linked = written && link(temporary.c_str(), path.c_str()) == 0;
  unlink(temporary.c_str());
  if (linked) return key;
  return ReadKey(path);
}
