#pragma once
// Creates a recording file that never overwrites another: "folder/name.ext", or the
// first free "folder/name(n).ext" when that exists. The file is made with O_EXCL, so a
// file that appears meanwhile is skipped rather than truncated.

#include <cstddef>
#include <string>

namespace OrvaLib {

struct NumberedFile {
  int fd = -1;  // open for writing, owned by the caller; -1 when none was made
  std::string path;
};

// Tries name, name(1), name(2), ... up to a bound far beyond any folder a person
// keeps. Stops with no file as soon as a path (with its terminating zero) would not fit
// in maxPathBytes, or the folder refuses a file for another reason than a clash.
NumberedFile CreateNumberedFile(const std::string& folder, const std::string& baseName, const char* extension,
                                size_t maxPathBytes);

}  // namespace OrvaLib
