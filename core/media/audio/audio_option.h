#pragma once
// Option numbers of the engine's SetOption/GetOption operations; the value travels
// through a pointer to int.

enum AudioOption : int {
  AUDIO_OPTION_AEC = 0,           // echo cancellation on (non-zero) or off
  AUDIO_OPTION_AGC = 1,           // automatic gain control on or off
  AUDIO_OPTION_SPEAKER_MUTE = 5,  // playback muted (the device plays silence)
  AUDIO_OPTION_MIC_MUTE = 6,      // capture muted (silence is encoded and sent)
  AUDIO_OPTION_PAYLOAD_TYPE = 48, // the EnginePayloadType of the outgoing stream; 48 and above go to the encoder stage
};
