/*
 * Feeds arbitrary bytes to the WAV header parser and traps if the sound would start beyond the
 * input; an offset equal to the size is allowed.
 */
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/audio/wav_file_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto layout = halvero::audio::parseWavHeader(std::span<const uint8_t>(data, size));
  if (layout && layout->dataOffsetBytes > size) __builtin_trap();
  return 0;
}
