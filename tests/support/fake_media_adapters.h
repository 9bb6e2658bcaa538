// Audio and video adapters for facade tests: record every call in a CallLog, open
// channels with ids 1, 2, 3, ... (or fail when told to), and hand out received DTMF
// tones a test queued for a channel.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "core/api/audio_base.h"
#include "core/api/video_base.h"
#include "support/fake_agent.h"

namespace halvero::test {

// Thread: safe for the core thread, host threads and a test thread at once.
class FakeAudioBase : public api::AudioBase {
public:
    explicit FakeAudioBase(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    // Lets a test check when the adapter is torn down relative to other logged events, such as the
    // agent's "destroyed" line.
    ~FakeAudioBase() override { log_->add("audio destroyed"); }

    // Stays in force for each later openChannel until called with false. The switch itself is not
    // logged.
    void failOpen(bool fail) { failOpen_ = fail; }
    // Tones come back from popReceivedDTMF in the order queued, separately for each channel.
    void queueDtmf(int channelId, int tone);
    // The hooks last installed (empty when off), for driving them as the engine would.
    api::AudioBlockHook streamHook() const;
    api::AudioBlockHook mixedHook() const;

    int openChannel(const sip::AudioChannelRequest& request, bool recordingOn) override;
    void closeChannel(int channelId, bool stopRecording) override;
    // Removes the tone it returns, so each queued tone is delivered once; -1 means none is
    // waiting.
    int popReceivedDTMF(int channelId) override;
    void setChannelSending(int channelId, bool on) override;
    void setChannelReceiving(int channelId, bool on) override;
    void sendDTMF(int payloadType, int channelId, char tone) override;
    void startConference(const std::vector<int>& channelIds) override;
    void stopConference(const std::vector<int>& channelIds) override;
    void setDeviceIds(int inputDeviceId, int outputDeviceId) override;
    void setRecordPathName(const std::string& folder, const std::string& fileName, int format) override;
    void enableRecording(bool on) override;
    void setDTMFUnit(int samples) override;
    void setTelephoneEventPayload(int payloadType) override;
    void setJitterBufferLength(int length) override;
    void enableAEC(bool on) override;
    void enableAGC(bool on) override;
    void muteMicrophone(bool on) override;
    void muteSpeaker(bool on) override;
    void setPlayWaveFileToRemote(const std::string& path, bool on, int endMode) override;
    void playLocalWaveFile(const std::string& path) override;
    // Passing an empty hook turns the stream off, and streamHook() then returns an empty hook too.
    void setAudioStreamCallback(int mode, api::AudioBlockHook hook) override;
    void setMixedStreamCallback(api::AudioBlockHook hook) override;

private:
    // The prefix tells apart audio and video calls of the same name in a shared log. Expected
    // lines and search prefixes must include it, as in "audio closeChannel 1 0".
    void record(const std::string& line) { log_->add("audio " + line); }

    // Shared with the test, which can go on reading the log after the adapter is destroyed.
    std::shared_ptr<CallLog> log_;
    // Mutable because the const hook getters lock it as well.
    mutable std::mutex mutex_;
    bool failOpen_ = false;
    // Starts at 1 because openChannel returns 0 for failure.
    int nextChannelId_ = 1;
    // Waiting tones by channel id, oldest at the front. A queue that runs empty keeps its entry.
    std::map<int, std::deque<int>> dtmf_;
    // Both hooks are read and replaced only under mutex_, since they may be installed on one
    // thread and fetched on another.
    api::AudioBlockHook streamHook_;
    api::AudioBlockHook mixedHook_;
};

// Logs video calls the way FakeAudioBase logs audio ones, but its only state is the next channel
// id, so no setting made through it can be read back except from the log.
class FakeVideoBase : public api::VideoBase {
public:
    explicit FakeVideoBase(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    ~FakeVideoBase() override { log_->add("video destroyed"); }

    int openChannel(const sip::VideoChannelRequest& request, bool recordingOn) override;
    void closeChannel(int channelId) override;
    void setChannelSending(int channelId, bool on) override;
    void setChannelReceiving(int channelId, bool on) override;
    void setCaptureDeviceId(int deviceId) override;
    void setResolution(int resolutionCode) override;
    void setVideoQuality(int quality) override;
    void setVideoImagePos(HalveroWindow localWindow, const api::ViewRect& local,
                          HalveroWindow remoteWindow, const api::ViewRect& remote) override;
    void startLocalView(int deviceId) override;
    void stopLocalView() override;
    void displayMixVideo(bool on) override;
    void reverseLocalViewVideo(bool on) override;
    void reverseSendingVideo(bool on) override;
    void reverseReceivedVideo(bool on) override;
    void setPlayAVIFileToRemote(const std::string& path, bool on, int loop) override;
    void setVideoRecordPathName(const std::string& folder, const std::string& fileName,
                                int recordMode) override;
    void enableVideoRecording(bool on) override;
    void setVideoStreamCallback(int mode, int userData, VideoStreamCallback callback) override;
    void recordAudio(const short* samples, int lengthBytes) override;

private:
    // Same scheme as the audio adapter, so one CallLog shows the order of calls across both.
    void record(const std::string& line) { log_->add("video " + line); }

    std::shared_ptr<CallLog> log_;
    // Guards nextChannelId_, so opens on two threads get different ids.
    std::mutex mutex_;
    int nextChannelId_ = 1;
};

}  // namespace halvero::test
