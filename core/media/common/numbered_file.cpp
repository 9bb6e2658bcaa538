/*
 * Claims a new file by trying numbered paths in turn, letting the exclusive open itself decide
 * whether a name is free.
 */
#include "core/media/common/numbered_file.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace OrvaLib {

namespace {
constexpr int kMaxFileNumber = 1000000;

std::string NumberedPath(const std::string& folder, const std::string& baseName, const char* extension,
                         int number) {
  // Folder "/rec", base "call", extension ".wav" and number 2 give "/rec/call(2).wav"; number 0
  // adds no suffix.
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += baseName;
  if (number > 0) path += "(" + std::to_string(number) + ")";
  path += extension;
  return path;
}
}  // namespace

NumberedFile CreateNumberedFile(const std::string& folder, const std::string& baseName, const char* extension,
                                size_t maxPathBytes) {
  for (int number = 0; number <= kMaxFileNumber; ++number) {
    NumberedFile file{-1, NumberedPath(folder, baseName, extension, number)};
    // Later numbers never make the path shorter, so the search ends here; with maxPathBytes 260,
    // 259 characters still fit.
    if (file.path.size() + 1 > maxPathBytes) return {};
    file.fd = ::open(file.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (file.fd >= 0) return file;
    if (errno != EEXIST) return {};
  }
  return {};
}

}  // namespace OrvaLib
