// The H.264 profile and level we send and announce: constrained baseline at the lowest
// level whose frame size and macroblock rate cover the picture at our 30.47 frames per
// second. The SDP writers announce what the encoder sends, so both use this.
#pragma once

#include <cstdio>
#include <string>

namespace halvero::video {

// level_idc (10 x level): 2.1 up to CIF, 3.0 up to VGA (1620 macroblocks,
// 40,500 per second), 3.1 above (3600 macroblocks, 108,000 per second; XGA at 30 fps).
constexpr int H264LevelIdc(int widthPixels, int heightPixels) {
    const long macroblocks = static_cast<long>((widthPixels + 15) / 16) * ((heightPixels + 15) / 16);
    if (macroblocks <= 396) return 21;
    if (macroblocks <= 1350) return 30;
    return 31;
}

// The SDP "profile-level-id" text: profile_idc 66, constraint flags 0xe0, the level.
inline std::string H264ProfileLevelId(int widthPixels, int heightPixels) {
    char text[8];
    std::snprintf(text, sizeof text, "42e0%02x", H264LevelIdc(widthPixels, heightPixels));
    return text;
}

// The same for the adapter's resolution codes (1 QCIF, 2 CIF, 3 VGA, 4 SVGA, 5 XGA; any
// other code sends QCIF), for the SDP writers, which do not link the engine.
inline std::string H264ProfileLevelIdForResolution(int resolutionCode) {
    switch (resolutionCode) {
    case 3: return H264ProfileLevelId(640, 480);
    case 4: return H264ProfileLevelId(800, 600);
    case 5: return H264ProfileLevelId(1024, 768);
    case 2: return H264ProfileLevelId(352, 288);
    default: return H264ProfileLevelId(176, 144);
    }
}

}  // namespace halvero::video
