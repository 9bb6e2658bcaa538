/*
 * Turns a line count with two starting ports, or with two port ranges, into one LinePorts per
 * line. Both routes end in evenlySpaced; startFromRandom and evenDown keep starts and steps even,
 * so each line's base port suits RTP. No state is shared, and unusable input gives an empty plan
 * or nullopt.
 */
#include "core/api/rtp_port_plan.h"

#include <algorithm>

namespace halvero::api {

namespace {

int evenDown(int value) { return value % 2 != 0 ? value - 1 : value; }

// The step is also the window size, so neighbouring lines' windows adjoin without sharing a port.
std::vector<LinePorts> evenlySpaced(int lineCount, int audioStart, int audioStep, int videoStart,
                                    int videoStep) {
    std::vector<LinePorts> plan;
    plan.reserve(static_cast<std::size_t>(lineCount));
    for (int i = 0; i < lineCount; ++i)
        plan.push_back({audioStart + i * audioStep, videoStart + i * videoStep, audioStep, videoStep});
    return plan;
}

}  // namespace

// With base 20000, a random value of -1 becomes offset 1999, and 21999 is made even as 21998.
int RtpPortPlan::startFromRandom(int base, int random) {
    // Kept inside [base, base + span) whatever the sign, so the room below holds.
    const int offset = (random % RTP_PORT_RANDOM_SPAN + RTP_PORT_RANDOM_SPAN) % RTP_PORT_RANDOM_SPAN;
    return evenDown(base + offset);
}

int RtpPortPlan::defaultStep(int lineCount) {
    if (lineCount < 1) return 0;
    int step = 100;
    if (lineCount <= 20)
        step = 1000;
    else if (lineCount <= 40)
        step = 500;
    else if (lineCount <= 60)
        step = 300;
    else if (lineCount <= 80)
        step = 200;
    // The audio lines start anywhere in the random span below the video base and must
    // end before it: 20 lines of 1000 ports would reach 41998.
    constexpr int kRoom = RTP_VIDEO_PORT_BASE - RTP_AUDIO_PORT_BASE - RTP_PORT_RANDOM_SPAN;
    // The room is 18000, so 20 lines get a step of 900 instead of 1000 and stay below 39998 even
    // from the latest start, 21998.
    return std::min(step, evenDown(kRoom / lineCount));
}

std::vector<LinePorts> RtpPortPlan::layout(int lineCount, int audioStart, int videoStart) {
    const int step = defaultStep(lineCount);
    if (step == 0) return {};
    return evenlySpaced(lineCount, audioStart, step, videoStart, step);
}

std::optional<std::vector<LinePorts>> RtpPortPlan::fromRanges(int lineCount, int audioMinPort,
                                                              int audioMaxPort, int videoMinPort,
                                                              int videoMaxPort) {
    if (lineCount < 1) return std::nullopt;
    for (int minPort : {audioMinPort, videoMinPort})
        if (minPort < 1 || minPort > 65534 || minPort % 2 != 0) return std::nullopt;
    for (int maxPort : {audioMaxPort, videoMaxPort})
        if (maxPort > 65535) return std::nullopt;
    // No port in common, bounds included.
    if (audioMinPort <= videoMaxPort && videoMinPort <= audioMaxPort) return std::nullopt;
    // For 10 lines on 30000 to 30999 the span is 999, the step 99 made even as 98, and the last
    // window runs from 30882 to 30979.
    const int audioSpan = audioMaxPort - audioMinPort;
    const int videoSpan = videoMaxPort - videoMinPort;
    // This also refuses a maximum below its minimum, whose span is negative.
    if (audioSpan / lineCount < 4 || videoSpan / lineCount < 4) return std::nullopt;
    return evenlySpaced(lineCount, audioMinPort, evenDown(audioSpan / lineCount), videoMinPort,
                        evenDown(videoSpan / lineCount));
}

}  // namespace halvero::api
