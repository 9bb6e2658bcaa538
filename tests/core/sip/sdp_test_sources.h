// Fixed o= readings and local keys, so a line's descriptions can be compared byte for byte.
// The clock reads 1000, 2000, ... (the version is read first, so a fresh line writes
// session id 2000, version 1000); keys come in the order the line makes them: audio 80,
// audio 32, video 80, video 32, numbered by generation ("A80-1", ..., "V32-1", "A80-2").
#pragma once

#include <memory>
#include <string>

#include "core/sip/sdp.h"

namespace halvero::sip::testing {

inline SdpSources fixedSdpSources() {
    auto ticks = std::make_shared<std::uint32_t>(0);
    auto keys = std::make_shared<int>(0);
    SdpSources sources;
    sources.millisecondClock = [ticks] { return *ticks += 1000; };
    sources.masterKey = [keys] {
        static const char* const kNames[] = {"A80-", "A32-", "V80-", "V32-"};
        const int index = (*keys)++;
        return std::string(kNames[index % 4]) + std::to_string(index / 4 + 1);
    };
    return sources;
}

}  // namespace halvero::sip::testing
