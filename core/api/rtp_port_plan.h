// Which RTP ports each call line uses: its audio and video base ports and the window of
// ports that its calls rotate through (RTP even, RTCP the next odd port). Pure
// arithmetic, so every layout can be checked without a core.
#pragma once

#include <optional>
#include <vector>

namespace halvero::api {

constexpr int RTP_AUDIO_PORT_BASE = 20000;
constexpr int RTP_VIDEO_PORT_BASE = 40000;
constexpr int RTP_PORT_RANDOM_SPAN = 2000;

struct LinePorts {
    int audioBasePort = 0;
    int videoBasePort = 0;
    int audioWindowPorts = 0;
    int videoWindowPorts = 0;
};

class RtpPortPlan {
public:
    // The start of a random plan: base plus random modulo span (never below base), made even.
    static int startFromRandom(int base, int random);
    // Ports between two lines of the default plan, for 1 to 100 lines; lowered where
    // the lines would otherwise run into the video ports. 0 for a count below 1.
    static int defaultStep(int lineCount);
    // The default plan from the two starts; empty for a count below 1.
    static std::vector<LinePorts> layout(int lineCount, int audioStart, int videoStart);
    // A plan inside the host's ranges; nothing when the ranges are unusable: a minimum
    // outside 1-65534 or odd, a maximum above 65535, ranges that touch or overlap, or
    // fewer than 4 ports per line.
    static std::optional<std::vector<LinePorts>> fromRanges(int lineCount, int audioMinPort,
                                                            int audioMaxPort, int videoMinPort,
                                                            int videoMaxPort);
};

}  // namespace halvero::api
