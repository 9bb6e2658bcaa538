// The audio side of the media engine as the facade drives it: one channel per call
// line with audio, received RFC 2833 tones, and the audio settings of the C interface.
// The engine's adapter implements it; a core without one (no sound support) has none,
// and every facade operation that needs it then does nothing.
//
// Thread: channel operations are called on the core thread or under the core lock;
// popReceivedDTMF on the core thread without the core lock; the settings operations
// from any host thread without the core lock. Implementations guard their own state.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/sip/line_media_services.h"

namespace halvero::api {

// A block of 16-bit mono PCM at 8000 Hz; called on an audio engine thread.
using AudioBlockHook = std::function<void(const short* samples, int lengthBytes)>;

class AudioBase {
public:
    virtual ~AudioBase() = default;

    // The new channel's id (1 and up), 0 on failure.
    virtual int openChannel(const sip::AudioChannelRequest& request, bool recordingOn) = 0;
    virtual void closeChannel(int channelId, bool stopRecording) = 0;
    // Next received RFC 2833 event number of the channel, -1 when none.
    virtual int popReceivedDTMF(int channelId) = 0;
    virtual void setChannelSending(int channelId, bool on) = 0;
    virtual void setChannelReceiving(int channelId, bool on) = 0;
    // Sends one RFC 2833 tone ('0'-'9', '*', '#') on the channel with the peer's
    // telephone-event payload number. An adapter without DTMF support sends nothing.
    virtual void sendDTMF(int payloadType, int channelId, char tone) {
        (void)payloadType; (void)channelId; (void)tone;
    }
    // Mixes the channels (0 for an empty place) into one local conference, or ends it.
    virtual void startConference(const std::vector<int>& channelIds) { (void)channelIds; }
    virtual void stopConference(const std::vector<int>& channelIds) { (void)channelIds; }

    virtual void setDeviceIds(int inputDeviceId, int outputDeviceId) = 0;
    // format 2: Ogg Vorbis; any other value: WAV.
    virtual void setRecordPathName(const std::string& folder, const std::string& fileName,
                                   int format) = 0;
    virtual void enableRecording(bool on) = 0;
    virtual void setDTMFUnit(int samples) = 0;
    virtual void setTelephoneEventPayload(int payloadType) = 0;
    virtual void setJitterBufferLength(int length) = 0;
    virtual void enableAEC(bool on) = 0;
    virtual void enableAGC(bool on) = 0;
    virtual void muteMicrophone(bool on) = 0;
    virtual void muteSpeaker(bool on) = 0;
    virtual void setPlayWaveFileToRemote(const std::string& path, bool on, int endMode) = 0;
    virtual void playLocalWaveFile(const std::string& path) = 0;
    // mode 1 microphone, 2 far end as played; an empty hook (or another mode) is off.
    virtual void setAudioStreamCallback(int mode, AudioBlockHook hook) = 0;
    // The mixed sound (microphone with the far end); an empty hook is off.
    virtual void setMixedStreamCallback(AudioBlockHook hook) = 0;
};

// The engine's adapter; null when no audio engine can be started.
std::unique_ptr<AudioBase> createAudioBase();

}  // namespace halvero::api
