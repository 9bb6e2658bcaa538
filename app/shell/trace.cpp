/*
 * Formats a line in full, masks its control characters and writes it in one call, if the
 * environment switch allows.
 */
#include "app/shell/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace wrenfoil_trace {

bool Enabled() {
  static const bool enabled = [] {
    const char* value = std::getenv("WRENFOIL_TRACE");
    return value && std::strcmp(value, "1") == 0;
  }();
  return enabled;
}

void Line(const char* format, ...) {
  if (!Enabled()) return;
  va_list args;
  va_start(args, format);
  // Each vsnprintf uses up its va_list, so measuring needs a copy.
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length < 0) {
    va_end(args);
    return;
  }
  std::string line(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(line.data(), line.size(), format, args);
  va_end(args);
  // The closing NUL's place takes the newline, and the loop below stops before it.
  line.back() = '\n';
  for (std::size_t i = 0; i + 1 < line.size(); ++i)
    if (static_cast<unsigned char>(line[i]) < 0x20 || line[i] == 0x7F) line[i] = '?';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace wrenfoil_trace
