// A whole AVI file from the input, opened with the index built, then every frame read
// into a buffer of exactly the size the reader's stream header announces (capped), so
// a chunk longer than the buffer is exercised as well as the walks and index builds.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/media/video/avi_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memfd_create("avi_reader_fuzz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  AviReaderPtr reader(AviReader_open(path.c_str(), true));
  if (reader) {
    AviReader_frameRate(reader.get());
    AviReader_compressor(reader.get());
    std::vector<uint8_t> frame(4096);
    for (int pass = 0; pass < 2; ++pass) {
      for (int i = 0; i < 1000; ++i) {
        // The length told ahead is the one read, and a chunk longer than the buffer is refused.
        const long next = AviReader_nextFrameLength(reader.get());
        long n = AviReader_readFrame(reader.get(), frame.data(), frame.size(), nullptr);
        if (n >= 0 && n != next) __builtin_trap();
        if (next > static_cast<long>(frame.size()) && n >= 0) __builtin_trap();
        if (n < 0) break;
        if (static_cast<size_t>(n) > frame.size()) __builtin_trap();
      }
      AviReader_rewind(reader.get());
    }
  }
  close(fd);
  return 0;
}
