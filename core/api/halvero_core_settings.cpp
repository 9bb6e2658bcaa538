// Media settings of the host. None takes the core lock; the adapters guard what their
// own threads read.
#include "core/api/halvero_core.h"

void HalveroCore::addAudioCodec(int codec) {
    if (!initialized_) return;
    for (int i = 0; i < lineCount_; ++i) lines_[i]->sdp().addAudioCodec(codec);
}

void HalveroCore::addVideoCodec(int codec) {
    if (!initialized_) return;
    for (int i = 0; i < lineCount_; ++i) lines_[i]->sdp().addVideoCodec(codec);
}

void HalveroCore::clearAudioCodec() {
    if (!initialized_) return;
    for (int i = 0; i < lineCount_; ++i) lines_[i]->sdp().clearAudioCodecs();
}

void HalveroCore::clearVideoCodec() {
    if (!initialized_) return;
    for (int i = 0; i < lineCount_; ++i) lines_[i]->sdp().clearVideoCodecs();
}

// Returns false before initialization as well, so false alone does not prove that a codec is set.
bool HalveroCore::isAudioCodecEmpty() {
    return initialized_ && lines_[0]->sdp().isAudioCodecListEmpty();
}

bool HalveroCore::isVideoCodecEmpty() {
    return initialized_ && lines_[0]->sdp().isVideoCodecListEmpty();
}

// The ids are kept even before initialization or without an adapter. AudioBase only stores them
// and reads them when it next opens the devices, so devices already open stay as they are; an
// index outside the listed devices falls back to the first one.
void HalveroCore::setAudioDeviceId(int inputDeviceId, int outputDeviceId) {
    audioInputDeviceId_ = inputDeviceId;
    audioOutputDeviceId_ = outputDeviceId;
    if (audio_) audio_->setDeviceIds(inputDeviceId, outputDeviceId);
}

void HalveroCore::setVideoDeviceId(int deviceId) {
    videoDeviceId_ = deviceId;
    if (video_) video_->setCaptureDeviceId(deviceId);
}

// The format is passed on but not kept here; AudioBase takes 2 as it is and turns any other value
// into 1.
void HalveroCore::setAudioRecordPathName(const std::string& folder, const std::string& fileName,
                                         int format) {
    if (!initialized_) return;
    audioRecordFolder_ = folder;
    audioRecordFileName_ = fileName;
    if (audio_) audio_->setRecordPathName(folder, fileName, format);
}

// The flag is kept because openAudioChannel passes it on: a channel opened later with
// restartRecording set starts recording again only while it is true.
void HalveroCore::setAudioRecording(bool on) {
    if (!initialized_) return;
    audioRecording_ = on;
    if (audio_) audio_->enableRecording(on);
}

void HalveroCore::setDTMFSamples(int samples) {
    if (!initialized_) return;
    dtmfSamples_ = samples;
    if (audio_) audio_->setDTMFUnit(samples);
}

// Sets the mode as well as the payload type, so whichever of this and enableDTMFOfInfo is called
// last decides the mode.
void HalveroCore::enableDTMFOfRFC2833(int payloadType) {
    if (!initialized_) return;
    telephoneEventPayloadType_ = payloadType;
    dtmfMode_ = halvero::api::DTMF_MODE_RFC2833;
    if (audio_) audio_->setTelephoneEventPayload(payloadType);
}

// The payload type stays as it was, and the adapter is not told of the change.
void HalveroCore::enableDTMFOfInfo() {
    if (initialized_) dtmfMode_ = halvero::api::DTMF_MODE_INFO;
}

// AudioBase knows only two depths: a length of 5 or less gives SetJitterBuffer(1, 10), and 6 or
// more gives SetJitterBuffer(6, 30).
void HalveroCore::setRTPJitterBufferLength(int length) {
    if (!initialized_) return;
    jitterBufferLength_ = length;
    if (audio_) audio_->setJitterBufferLength(length);
}

// The switch is not remembered in the core: without an adapter the call is lost. The same holds
// for the gain, mute and wave file calls below.
void HalveroCore::enableAEC(bool on) {
    if (initialized_ && audio_) audio_->enableAEC(on);
}

void HalveroCore::enableAGC(bool on) {
    if (initialized_ && audio_) audio_->enableAGC(on);
}

void HalveroCore::muteMicrophone(bool on) {
    if (initialized_ && audio_) audio_->muteMicrophone(on);
}

void HalveroCore::muteSpeaker(bool on) {
    if (initialized_ && audio_) audio_->muteSpeaker(on);
}

void HalveroCore::setPlayWaveFileToRemote(const std::string& file, bool enable, int endMode) {
    if (initialized_ && audio_) audio_->setPlayWaveFileToRemote(file, enable, endMode);
}

void HalveroCore::playLocalWaveFile(const std::string& file) {
    if (!file.empty() && audio_) audio_->playLocalWaveFile(file);
}

// Modes 1 and 2 use the adapter's own stream, while mode 3 is served by the mixed stream hook. Any
// other mode turns the host's audio callback off.
void HalveroCore::enableAudioStreamCallback(int mode, void* userData, AudioStreamCallback callback) {
    {
        // The three fields change under one lock, so audioStreamHook can never pair a new callback
        // with the old user pointer. The lock ends before the adapter is called, because the hooks
        // take the same mutex.
        std::lock_guard hookLock(streamHookMutex_);
        audioStreamMode_ = mode;
        audioStreamUser_ = userData;
        audioStreamCallback_ = callback;
    }
    if (!audio_) return;
    // Must follow the update above, since it decides from the new mode: going from 3 to 1 drops
    // the mixed hook unless a video recording still needs it.
    applyMixedStreamHook();
    if (mode == 1 || mode == 2) {
        audio_->setAudioStreamCallback(mode, [this](const short* samples, int lengthBytes) {
            // The hook looks up the callback for each block instead of capturing it, so a block
            // that arrives after a change to mode 0 or 3 is dropped here.
            const auto [current, user, callback] = audioStreamHook();
            if ((current == 1 || current == 2) && callback) callback(user, samples, lengthBytes);
        });
    } else {
        audio_->setAudioStreamCallback(0, {});
    }
}

// Read as one, and called outside the lock so a callback may change the hooks.
std::tuple<int, void*, AudioStreamCallback> HalveroCore::audioStreamHook() {
    std::lock_guard hookLock(streamHookMutex_);
    return {audioStreamMode_, audioStreamUser_, audioStreamCallback_};
}

// The mixed sound feeds the host's mode-3 callback and the sound track of a video
// recording, so it is hooked while either needs it.
void HalveroCore::applyMixedStreamHook() {
    if (!audio_) return;
    if (videoRecording_ || audioStreamMode_ == 3) {
        // One adapter slot serves both users, so each block is tested for each of them. With mode
        // 1 and a video recording running, the block goes to recordAudio but not to the host.
        audio_->setMixedStreamCallback([this](const short* samples, int lengthBytes) {
            const auto [current, user, callback] = audioStreamHook();
            if (current == 3 && callback) callback(user, samples, lengthBytes);
            if (videoRecording_ && video_) video_->recordAudio(samples, lengthBytes);
        });
    } else {
        audio_->setMixedStreamCallback({});
    }
}

void HalveroCore::setSrtp(int srtpPolicy) {
    if (!initialized_) return;
    for (int i = 0; i < lineCount_; ++i) lines_[i]->sdp().setSrtpPolicy(srtpPolicy);
}

// The lines' SDP takes the new resolution even when there is no video adapter.
void HalveroCore::setVideoResolution(int resolution) {
    if (!initialized_) return;
    if (video_) video_->setResolution(resolution);
    for (int i = 0; i < lineCount_; ++i) lines_[i]->sdp().setVideoResolution(resolution);
}

void HalveroCore::setVideoImagePos(HalveroWindow localWindow, const halvero::api::ViewRect& local,
                                   HalveroWindow remoteWindow, const halvero::api::ViewRect& remote) {
    if (!initialized_) return;
    localWindow_ = localWindow;
    localView_ = local;
    remoteWindow_ = remoteWindow;
    remoteView_ = remote;
    if (video_) video_->setVideoImagePos(localWindow, local, remoteWindow, remote);
}

// Only 1 starts the preview, on the device last given to setVideoDeviceId; every other value stops
// it.
void HalveroCore::viewLocalVideo(int show) {
    if (!initialized_ || !video_) return;
    if (show == 1)
        video_->startLocalView(videoDeviceId_);
    else
        video_->stopLocalView();
}

// True means that video codecs are set and the call was found, not that video is flowing: a call
// without a video channel also returns true, with nothing switched.
bool HalveroCore::sendVideoStream(SessionId sessionId, bool send) {
    if (!initialized_ || lines_[0]->sdp().isVideoCodecListEmpty()) return false;
    int dialogKey = -1;
    int index = -1;
    if (!findLineBySession(static_cast<int>(sessionId), dialogKey, index)) return false;
    const int channelId = lines_[index]->getVideoChannelId();
    if (video_ && channelId != 0) video_->setChannelSending(channelId, send);
    return true;
}

void HalveroCore::setVideoQuality(int quality) {
    if (initialized_ && video_) video_->setVideoQuality(quality);
}

void HalveroCore::displayMixVideo(bool on) {
    if (initialized_ && video_) video_->displayMixVideo(on);
}

void HalveroCore::setPlayAVIFileToRemote(const std::string& file, bool enable, int loop) {
    if (initialized_ && video_) video_->setPlayAVIFileToRemote(file, enable, loop);
}

void HalveroCore::reverseLocalViewVideo(bool on) {
    if (video_) video_->reverseLocalViewVideo(on);
}

void HalveroCore::reverseReceivedVideo(bool on) {
    if (video_) video_->reverseReceivedVideo(on);
}

void HalveroCore::reverseSendingVideo(bool on) {
    if (video_) video_->reverseSendingVideo(on);
}

// Unlike the audio path, nothing is kept in the core, so without an adapter the names are lost.
void HalveroCore::setVideoRecordPathName(const std::string& folder, const std::string& fileName,
                                         int recordMode) {
    if (initialized_ && video_) video_->setVideoRecordPathName(folder, fileName, recordMode);
}

void HalveroCore::setVideoRecording(bool on) {
    if (!initialized_) return;
    // Set before applyMixedStreamHook, which reads it: with stream mode 0, turning recording on
    // hooks the mixed sound and turning it off unhooks it, while in mode 3 the hook stays either
    // way. openVideoChannel also passes this flag to new channels.
    videoRecording_ = on;
    if (video_) video_->enableVideoRecording(on);
    applyMixedStreamHook();
}

void HalveroCore::enableVideoStreamCallback(int mode, int userData, VideoStreamCallback callback) {
    if (video_) video_->setVideoStreamCallback(mode, userData, callback);
}
