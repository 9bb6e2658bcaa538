#pragma once
// A room on a private PulseAudio daemon (pulse_test_server.h), for the echo canceller's
// tests and benchmark. The microphone is the room sink's monitor; the speaker, when there
// is an echo path, is a delay line (a LADSPA plugin) over the room sink, so each sample
// played is heard echoDelayMs later, sample for sample on the room's one clock, as a
// sound card's speaker is heard by its own microphone. A module-loopback between two
// sinks instead keeps a queue of its own that now and then runs dry ("Could not peek into
// queue" in the daemon's log) and keeps whatever backlog a pause of the daemon leaves:
// either moves the echo by a fraction of a millisecond or more, which no room does.

#include <cstdio>
#include <string>
#include <vector>

#include "support/pulse_devices.h"

namespace halvero::test {

struct EchoRoom {
    static constexpr const char* kSink = "halvero_room";            // described as "Room"
    static constexpr const char* kMicrophone = "halvero_room_mic";  // "RoomMicrophone"
    static constexpr const char* kSpeaker = "halvero_echo_path";    // "EchoPath"
    static constexpr const char* kDelayPlugin = "/usr/lib/ladspa/cmt.so";

    // The daemon's modules; with echoDelayMs 0 there is no speaker (a talker plays into
    // kSink itself).
    static std::vector<std::string> modules(int echoDelayMs) {
        std::vector<std::string> modules = {
            std::string("module-null-sink sink_name=") + kSink + " sink_properties=device.description=Room",
            std::string("module-remap-source master=") + kSink + ".monitor source_name=" + kMicrophone +
                " source_properties=device.description=RoomMicrophone"};
        if (echoDelayMs > 0) {
            char delay[32];
            std::snprintf(delay, sizeof delay, "control=%g,1", echoDelayMs / 1000.0);  // all of it delayed
            modules.push_back(std::string("module-ladspa-sink sink_name=") + kSpeaker + " sink_master=" + kSink +
                              " plugin=cmt label=delay_0.1s " + delay + " sink_properties=device.description=EchoPath");
        }
        return modules;
    }

    // Puts the echo at -10 dB by the microphone's volume (the delay line's stream shares
    // the room's volume, so its own cannot be set); false when pactl complained.
    static bool lowerEcho() {
        return RunCommandOutput(std::string("pactl set-source-volume ") + kMicrophone + " -10dB 2>&1").empty();
    }
};

}  // namespace halvero::test
