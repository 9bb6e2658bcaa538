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

}  // namespace halvero::video
