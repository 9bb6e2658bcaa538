#include "platform/audio/alsa_device_backend.h"

#include <alsa/asoundlib.h>

#include <cerrno>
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

// A PCM that cannot work here is not offered: "null" discards and invents sound without
// pacing, and the plugins below are converters or clients of a sound server (jack's
// client would even try to start one and writes to standard error when it cannot), not
// devices. Every other PCM is opened once to see that it works; a device that is busy
// (perhaps our own call holds it) is still a device.
bool usable(const std::string& name, AudioDirection direction) {
  static const char* const kNotDevices[] = {"null", "jack", "oss", "pulse", "lavrate", "samplerate",
                                            "speexrate", "speex", "upmix", "vdownmix"};
  const std::string base = name.substr(0, name.find(':'));
  for (const char* plugin : kNotDevices) {
    if (base == plugin) return false;
  }
  snd_pcm_t* pcm = nullptr;
  const int opened = snd_pcm_open(&pcm, name.c_str(),
                                  direction == AudioDirection::capture ? SND_PCM_STREAM_CAPTURE
                                                                       : SND_PCM_STREAM_PLAYBACK,
                                  SND_PCM_NONBLOCK);
  if (opened == 0) snd_pcm_close(pcm);
  return opened == 0 || opened == -EBUSY;
}

void quietAlsaError(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

std::vector<AudioDeviceEntry> AlsaDeviceBackend::devices(AudioDirection direction) const {
  std::vector<AudioDeviceEntry> list;
  // alsa-lib reports every plugin that fails to open on standard error; the probes
  // below expect failures, and the host's error stream is not ours to fill.
  static const bool quiet = [] { return snd_lib_error_set_handler(&quietAlsaError) == 0; }();
  (void)quiet;
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints) return list;
  const char* wanted = direction == AudioDirection::capture ? "Input" : "Output";
  for (void** hint = hints; *hint; ++hint) {
    std::string name = takeHint(*hint, "NAME");
    if (name.empty()) continue;
    // No IOID means the PCM works both ways.
    std::string ioid = takeHint(*hint, "IOID");
    if (!ioid.empty() && ioid != wanted) continue;
    if (!usable(name, direction)) continue;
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
