#pragma once
// The rig that plays a steady tone through a private PulseAudio daemon for the tone tests
// and the bench: the microphone is a 48 kHz null sink's monitor into which the daemon's
// own sine plays (a player process of normal priority would starve on a busy machine and
// its gaps would count against the call), the speaker a 48 kHz null sink whose monitor
// parec records.

#include <string>
#include <vector>

namespace halvero::test {

inline constexpr double kRigToneHz = 440;
inline constexpr double kRigFarEndAmplitude = 8000;
inline constexpr double kRigHeard = 500;  // a block whose tone is this loud carries it
inline constexpr unsigned kRigSpinnersPerCore = 2;
inline constexpr const char* kRigToneSink = "halvero_tone";
inline constexpr const char* kRigToneMicrophone = "halvero_tone_mic";
inline constexpr const char* kRigSpeaker = "halvero_speaker";

// The daemon modules of the tone microphone.
inline std::vector<std::string> toneMicrophoneModules() {
  return {std::string("module-null-sink rate=48000 sink_name=") + kRigToneSink,
          std::string("module-remap-source master=") + kRigToneSink + ".monitor source_name=" + kRigToneMicrophone,
          std::string("module-sine sink=") + kRigToneSink + " frequency=440"};
}

// The daemon module of the recorded speaker.
inline std::string speakerModule() { return std::string("module-null-sink rate=48000 sink_name=") + kRigSpeaker; }

}  // namespace halvero::test
