// The skin description reader on arbitrary bytes: the id list before the first NUL byte,
// the skin file after it.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/gui/skin_description.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t split = bytes.find('\0');
  SkinDescription skin;
  if (split == std::string_view::npos) {
    skin.Parse(bytes, bytes);
  } else {
    skin.Parse(bytes.substr(0, split), bytes.substr(split + 1));
  }
  if (const SkinWindowInfo* window = skin.FindWindow(1000)) {
    for (const SkinControl& control : window->controls) (void)skin.IdOf(control.idName);
  }
  return 0;
}
