#include "device/device_text.h"

#include <cstring>

std::size_t Utf8Prefix(const std::string& text, std::size_t capacity) {
  if (text.size() <= capacity) return text.size();
  std::size_t end = capacity;
  // Step back over continuation bytes (10xxxxxx) to the start of the cut character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

void CopyTextBounded(const std::string& text, char* buffer, int bufferBytes) {
  const std::size_t length = Utf8Prefix(text, static_cast<std::size_t>(bufferBytes) - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}
