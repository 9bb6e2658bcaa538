#include "platform/audio/alsa_device_backend.h"

#include <alsa/asoundlib.h>

#include <cstdlib>
#include <cstring>

namespace halvero::audio {

namespace {

std::string takeHint(const void* hint, const char* id) {
  char* value = snd_device_name_get_hint(hint, id);
  if (!value) return {};
  std::string text(value);
  std::free(value);
  return text;
}

}  // namespace

std::vector<AudioDeviceEntry> AlsaDeviceBackend::devices(AudioDirection direction) const {
  std::vector<AudioDeviceEntry> list;
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints) return list;
  const char* wanted = direction == AudioDirection::capture ? "Input" : "Output";
  for (void** hint = hints; *hint; ++hint) {
    std::string name = takeHint(*hint, "NAME");
    if (name.empty()) continue;
    // No IOID means the PCM works both ways.
    std::string ioid = takeHint(*hint, "IOID");
    if (!ioid.empty() && ioid != wanted) continue;
    std::string description = takeHint(*hint, "DESC");
    // Descriptions come in two lines (card, then use); one line reads better in a list.
    for (char& c : description) {
      if (c == '\n') c = ' ';
    }
    list.push_back({description.empty() ? name : description, name});
  }
  snd_device_name_free_hint(hints);
  return list;
}

}  // namespace halvero::audio
