/*
 * Wraps ALSA's simple mixer API: open attaches a handle to a named mixer and loads its elements,
 * and the AlsaMixer that then owns the handle lists, reads and sets them. Callers refer to
 * elements by name, and the calls that take a name look the element up again through find.
 * mixerNameForDevice works out from a device's id the name to give to open.
 */
#include "platform/audio/alsa_mixer.h"

#include <alsa/asoundlib.h>

#include <cctype>

namespace halvero::audio {
namespace {

class AlsaMixer : public Mixer {
 public:
  explicit AlsaMixer(snd_mixer_t* handle) : handle_(handle) {}
  ~AlsaMixer() override { snd_mixer_close(handle_); }
  // A copy would close the same handle a second time.
  AlsaMixer(const AlsaMixer&) = delete;
  AlsaMixer& operator=(const AlsaMixer&) = delete;

  std::vector<MixerElement> elements() const override {
    std::vector<MixerElement> list;
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(handle_); e; e = snd_mixer_elem_next(e)) {
      // find looks elements up with index 0, so a further element of the same name, with index 1,
      // could not be reached by name and is left out.
      if (!snd_mixer_selem_is_active(e) || snd_mixer_selem_get_index(e) != 0) continue;
      MixerElement item;
      item.name = snd_mixer_selem_get_name(e);
      item.playbackVolume = snd_mixer_selem_has_playback_volume(e) != 0;
      item.captureVolume = snd_mixer_selem_has_capture_volume(e) != 0;
      item.captureSource = snd_mixer_selem_is_enumerated(e) && snd_mixer_selem_is_enum_capture(e);
      list.push_back(std::move(item));
    }
    return list;
  }

  bool volumeRange(const std::string& name, MixerSide side, long& minimum, long& maximum) const override {
    snd_mixer_elem_t* e = find(name);
    if (!e) return false;
    const int rc = side == MixerSide::playback ? snd_mixer_selem_get_playback_volume_range(e, &minimum, &maximum)
                                               : snd_mixer_selem_get_capture_volume_range(e, &minimum, &maximum);
    return rc == 0;
  }

  bool volume(const std::string& name, MixerSide side, long& value) const override {
    snd_mixer_elem_t* e = find(name);
    if (!e) return false;
    // Channel 0 is front-left, or the only channel of a mono element.
    const auto channel = static_cast<snd_mixer_selem_channel_id_t>(0);
    // Only one channel is read, while setVolume writes them all: with left at 40 and right at 60
    // this gives 40, and setting 50 makes both 50.
    const int rc = side == MixerSide::playback ? snd_mixer_selem_get_playback_volume(e, channel, &value)
                                               : snd_mixer_selem_get_capture_volume(e, channel, &value);
    return rc == 0;
  }

  bool setVolume(const std::string& name, MixerSide side, long value) override {
    snd_mixer_elem_t* e = find(name);
    if (!e) return false;
    const int rc = side == MixerSide::playback ? snd_mixer_selem_set_playback_volume_all(e, value)
                                               : snd_mixer_selem_set_capture_volume_all(e, value);
    return rc == 0;
  }

  std::vector<std::string> sourceItems(const std::string& name) const override {
    std::vector<std::string> items;
    snd_mixer_elem_t* e = find(name);
    if (!e || !snd_mixer_selem_is_enumerated(e)) return items;
    const int count = snd_mixer_selem_get_enum_items(e);
    for (int i = 0; i < count; ++i) {
      char text[128] = {};
      // The size passed leaves the last byte zero, so the text stays terminated. An unreadable
      // name becomes an empty entry and is not skipped, because selectedSourceItem's number is a
      // position in this list.
      if (snd_mixer_selem_get_enum_item_name(e, static_cast<unsigned>(i), sizeof text - 1, text) < 0) text[0] = '\0';
      items.emplace_back(text);
    }
    return items;
  }

  int selectedSourceItem(const std::string& name) const override {
    snd_mixer_elem_t* e = find(name);
    unsigned item = 0;
    if (!e || !snd_mixer_selem_is_enumerated(e) ||
        snd_mixer_selem_get_enum_item(e, static_cast<snd_mixer_selem_channel_id_t>(0), &item) < 0)
      return -1;
    return static_cast<int>(item);
  }

 private:
  snd_mixer_elem_t* find(const std::string& name) const {
    snd_mixer_selem_id_t* id = nullptr;
    if (snd_mixer_selem_id_malloc(&id) < 0) return nullptr;
    snd_mixer_selem_id_set_name(id, name.c_str());
    snd_mixer_selem_id_set_index(id, 0);
    snd_mixer_elem_t* e = snd_mixer_find_selem(handle_, id);
    // id is only the search key; the element found belongs to the mixer handle and must not be
    // used after that closes.
    snd_mixer_selem_id_free(id);
    return e;
  }

  snd_mixer_t* handle_;
};

}  // namespace

std::unique_ptr<Mixer> AlsaMixerBackend::open(const std::string& mixerName) const {
  snd_mixer_t* handle = nullptr;
  if (snd_mixer_open(&handle, 0) < 0) return nullptr;
  // The order matters: the simple element class must be registered before loading fills the mixer.
  // A failed step closes the handle here, since no AlsaMixer owns it yet.
  if (snd_mixer_attach(handle, mixerName.c_str()) < 0 || snd_mixer_selem_register(handle, nullptr, nullptr) < 0 ||
      snd_mixer_load(handle) < 0) {
    snd_mixer_close(handle);
    return nullptr;
  }
  return std::make_unique<AlsaMixer>(handle);
}

std::string mixerNameForDevice(AudioBackendKind kind, const std::string& backendId) {
  if (kind == AudioBackendKind::pulseAudio) {
    // Server names hold letters, digits, '.', '_' and '-' only; anything else is not put
    // into the plugin's argument text.
    bool plain = !backendId.empty();
    for (const char c : backendId) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') plain = false;
    }
    return plain ? "pulse:\"" + backendId + "\"" : "pulse";
  }
  // "front:CARD=PCH,DEV=0", "sysdefault:CARD=PCH"
  if (const auto card = backendId.find("CARD="); card != std::string::npos) {
    // 5 is the length of "CARD=". In "front:CARD=PCH,DEV=0" the id runs from position 11 up to the
    // comma at 14, giving "hw:CARD=PCH"; with no comma or brace it runs to the end.
    const auto start = card + 5;
    const auto end = backendId.find_first_of(",}", start);
    const std::string id = backendId.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!id.empty()) return "hw:CARD=" + id;
  }
  // "hw:1", "plughw:1,0"
  if (const auto colon = backendId.find(':'); colon != std::string::npos) {
    const std::string prefix = backendId.substr(0, colon);
    if (prefix == "hw" || prefix == "plughw") {
      std::size_t end = colon + 1;
      while (end < backendId.size() && std::isdigit(static_cast<unsigned char>(backendId[end]))) ++end;
      // "plughw:1,0" stops at the comma and gives "hw:1". Without a digit after the colon, as in
      // "hw:PCH", the result is "default".
      if (end > colon + 1) return "hw:" + backendId.substr(colon + 1, end - colon - 1);
    }
  }
  return "default";
}

}  // namespace halvero::audio
