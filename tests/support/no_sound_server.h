// A machine without sound for the code under test, made for this process only: no
// PulseAudio server answers (PULSE_SERVER names a socket nobody listens on) and ALSA reads
// a private configuration (ALSA_CONFIG_PATH) whose first listed PCM is "null", which
// neither blocks nor paces, followed by a PCM on a card that does not exist, as on a
// machine without a sound card. The previous environment comes back with the object.
// Other ALSA configurations may be given: none usable at all, or ALSA's pulse plugin on a
// private daemon that only the plugin reaches (the engine then takes the ALSA family).
#pragma once

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace halvero::test {

class NoSoundServer {
public:
    static constexpr const char* kMissingCard =
        "pcm.halvero_missing {\n  type hw\n  card 29\n  hint { show on description \"A card that is gone\" }\n}\n"
        "pcm.!default { type hw card 29 }\n";
    static constexpr const char* kNullFirst =
        "pcm.null {\n  type null\n"
        "  hint { show on description \"Discard all samples (playback) or generate zero samples (capture)\" }\n}\n";

    // alsaConfig: the whole of ALSA's configuration (by default "null", then a missing card).
    explicit NoSoundServer(const std::string& alsaConfig = std::string(kNullFirst) + kMissingCard) {
        remember("PULSE_SERVER", pulse_);
        remember("ALSA_CONFIG_PATH", alsa_);
        std::ofstream(folder_ / "asound.conf") << alsaConfig;
        ::setenv("PULSE_SERVER", ("unix:" + folder_ / "no-server").c_str(), 1);
        ::setenv("ALSA_CONFIG_PATH", (folder_ / "asound.conf").c_str(), 1);
    }
    ~NoSoundServer() {
        restore("PULSE_SERVER", pulse_);
        restore("ALSA_CONFIG_PATH", alsa_);
    }
    NoSoundServer(const NoSoundServer&) = delete;
    NoSoundServer& operator=(const NoSoundServer&) = delete;

private:
    static void remember(const char* name, std::optional<std::string>& slot) {
        if (const char* value = std::getenv(name)) slot = value;
    }
    static void restore(const char* name, const std::optional<std::string>& slot) {
        if (slot) ::setenv(name, slot->c_str(), 1);
        else ::unsetenv(name);
    }

    TempDir folder_;
    std::optional<std::string> pulse_;
    std::optional<std::string> alsa_;
};

}  // namespace halvero::test
