/*
 * Logs adapter calls as text lines and keeps just enough state to answer them: the next channel
 * id, the queued tones and, for audio, the two installed hooks. A test feeds tones in through
 * queueDtmf, and the code under test takes them out through popReceivedDTMF; hooks travel the
 * other way, installed by that code and fetched by the test. Methods that only log rely on the
 * lock inside CallLog, while those that touch the adapter's own state also take its mutex.
 */
#include "support/fake_media_adapters.h"

namespace halvero::test {

namespace {
std::string n(int value) { return std::to_string(value); }
// Flags are logged as 1 or 0, so expected lines read "audio enableAEC 1", not "true".
std::string b(bool value) { return value ? "1" : "0"; }
}  // namespace

// The first tone for a channel creates its queue. The id is not checked against opened channels,
// so tones can be queued before the channel opens.
void FakeAudioBase::queueDtmf(int channelId, int tone) {
    std::lock_guard lock(mutex_);
    dtmf_[channelId].push_back(tone);
}

// Returns a copy, so the caller invokes the hook without mutex_ held and the hook may call back
// into the adapter.
api::AudioBlockHook FakeAudioBase::streamHook() const {
    std::lock_guard lock(mutex_);
    return streamHook_;
}

api::AudioBlockHook FakeAudioBase::mixedHook() const {
    std::lock_guard lock(mutex_);
    return mixedHook_;
}

int FakeAudioBase::openChannel(const sip::AudioChannelRequest& request, bool recordingOn) {
    // Held across record(), which takes the CallLog lock inside it. The order is adapter first,
    // then log; CallLog never calls back, so the two can't deadlock.
    std::lock_guard lock(mutex_);
    record("openChannel " + request.remoteAddress + " " + n(request.remotePort) + " " +
           n(request.localPort) + " " + b(recordingOn));
    // A failed open returns 0 and uses up no id: success, failure, success gives 1, 0, 2. The line
    // above is logged in each case.
    return failOpen_ ? 0 : nextChannelId_++;
}
// Only logs: the id is not reused, and tones still queued for the channel stay there.
void FakeAudioBase::closeChannel(int channelId, bool stopRecording) {
    record("closeChannel " + n(channelId) + " " + b(stopRecording));
}
int FakeAudioBase::popReceivedDTMF(int channelId) {
    std::lock_guard lock(mutex_);
    // Uses find rather than operator[], so polling a channel without tones adds no map entry. An
    // unknown channel and an emptied queue both give -1.
    auto found = dtmf_.find(channelId);
    if (found == dtmf_.end() || found->second.empty()) return -1;
    const int tone = found->second.front();
    found->second.pop_front();
    return tone;
}
void FakeAudioBase::setChannelSending(int channelId, bool on) {
    record("setChannelSending " + n(channelId) + " " + b(on));
}
void FakeAudioBase::setChannelReceiving(int channelId, bool on) {
    record("setChannelReceiving " + n(channelId) + " " + b(on));
}
void FakeAudioBase::sendDTMF(int payloadType, int channelId, char tone) {
    // Builds a one-character string so the tone is logged as its character: '5' appears as 5,
    // where n(tone) would give the character code 53.
    record("sendDTMF " + n(payloadType) + " " + n(channelId) + " " + std::string(1, tone));
}
namespace {
// Joins with commas and no spaces, so {1, 2, 3} becomes "1,2,3" and stays one field of the log
// line. An empty list gives an empty string, which leaves "startConference " ending in a space.
std::string list(const std::vector<int>& values) {
    std::string text;
    for (int value : values) text += (text.empty() ? "" : ",") + n(value);
    return text;
}
}  // namespace
void FakeAudioBase::startConference(const std::vector<int>& channelIds) {
    record("startConference " + list(channelIds));
}
void FakeAudioBase::stopConference(const std::vector<int>& channelIds) {
    record("stopConference " + list(channelIds));
}
void FakeAudioBase::setDeviceIds(int inputDeviceId, int outputDeviceId) {
    record("setDeviceIds " + n(inputDeviceId) + " " + n(outputDeviceId));
}
void FakeAudioBase::setRecordPathName(const std::string& folder, const std::string& fileName, int format) {
    record("setRecordPathName " + folder + " " + fileName + " " + n(format));
}
void FakeAudioBase::enableRecording(bool on) { record("enableRecording " + b(on)); }
void FakeAudioBase::setDTMFUnit(int samples) { record("setDTMFUnit " + n(samples)); }
void FakeAudioBase::setTelephoneEventPayload(int payloadType) {
    record("setTelephoneEventPayload " + n(payloadType));
}
void FakeAudioBase::setJitterBufferLength(int length) { record("setJitterBufferLength " + n(length)); }
void FakeAudioBase::enableAEC(bool on) { record("enableAEC " + b(on)); }
void FakeAudioBase::enableAGC(bool on) { record("enableAGC " + b(on)); }
void FakeAudioBase::muteMicrophone(bool on) { record("muteMicrophone " + b(on)); }
void FakeAudioBase::muteSpeaker(bool on) { record("muteSpeaker " + b(on)); }
void FakeAudioBase::setPlayWaveFileToRemote(const std::string& path, bool on, int endMode) {
    record("setPlayWaveFileToRemote " + path + " " + b(on) + " " + n(endMode));
}
void FakeAudioBase::playLocalWaveFile(const std::string& path) { record("playLocalWaveFile " + path); }
void FakeAudioBase::setAudioStreamCallback(int mode, api::AudioBlockHook hook) {
    std::lock_guard lock(mutex_);
    // Logged before the move, because the hook can't be relied on to test as set afterwards. The
    // mode appears only in the log; streamHook_ is replaced whatever its value.
    record("setAudioStreamCallback " + n(mode) + (hook ? " on" : " off"));
    streamHook_ = std::move(hook);
}
void FakeAudioBase::setMixedStreamCallback(api::AudioBlockHook hook) {
    std::lock_guard lock(mutex_);
    // The explicit std::string is needed: two character pointers can't be added.
    record(std::string("setMixedStreamCallback") + (hook ? " on" : " off"));
    mixedHook_ = std::move(hook);
}

// Unlike the audio side, this has no failure switch, and the line leaves out the local port. Ids
// come from a separate counter, so an audio and a video channel can both have id 1.
int FakeVideoBase::openChannel(const sip::VideoChannelRequest& request, bool recordingOn) {
    std::lock_guard lock(mutex_);
    record("openChannel " + request.remoteAddress + " " + n(request.remotePort) + " " + b(recordingOn));
    return nextChannelId_++;
}
void FakeVideoBase::closeChannel(int channelId) { record("closeChannel " + n(channelId)); }
void FakeVideoBase::setChannelSending(int channelId, bool on) {
    record("setChannelSending " + n(channelId) + " " + b(on));
}
void FakeVideoBase::setChannelReceiving(int channelId, bool on) {
    record("setChannelReceiving " + n(channelId) + " " + b(on));
}
void FakeVideoBase::setCaptureDeviceId(int deviceId) { record("setCaptureDeviceId " + n(deviceId)); }
void FakeVideoBase::setResolution(int resolutionCode) { record("setResolution " + n(resolutionCode)); }
void FakeVideoBase::setVideoQuality(int quality) { record("setVideoQuality " + n(quality)); }
void FakeVideoBase::setVideoImagePos(HalveroWindow localWindow, const api::ViewRect& local,
                                     HalveroWindow remoteWindow, const api::ViewRect& remote) {
    // Field order is the local window, then its x, y, width and height, then the same five for the
    // remote one.
    record("setVideoImagePos " + std::to_string(localWindow) + " " + n(local.x) + " " + n(local.y) +
           " " + n(local.width) + " " + n(local.height) + " " + std::to_string(remoteWindow) + " " +
           n(remote.x) + " " + n(remote.y) + " " + n(remote.width) + " " + n(remote.height));
}
void FakeVideoBase::startLocalView(int deviceId) { record("startLocalView " + n(deviceId)); }
void FakeVideoBase::stopLocalView() { record("stopLocalView"); }
void FakeVideoBase::displayMixVideo(bool on) { record("displayMixVideo " + b(on)); }
void FakeVideoBase::reverseLocalViewVideo(bool on) { record("reverseLocalViewVideo " + b(on)); }
void FakeVideoBase::reverseSendingVideo(bool on) { record("reverseSendingVideo " + b(on)); }
void FakeVideoBase::reverseReceivedVideo(bool on) { record("reverseReceivedVideo " + b(on)); }
void FakeVideoBase::setPlayAVIFileToRemote(const std::string& path, bool on, int loop) {
    record("setPlayAVIFileToRemote " + path + " " + b(on) + " " + n(loop));
}
void FakeVideoBase::setVideoRecordPathName(const std::string& folder, const std::string& fileName,
                                           int recordMode) {
    record("setVideoRecordPathName " + folder + " " + fileName + " " + n(recordMode));
}
void FakeVideoBase::enableVideoRecording(bool on) { record("enableVideoRecording " + b(on)); }
// Only whether a callback was given is logged. It is not kept, so a test can't fetch and drive it
// as it can the audio hooks.
void FakeVideoBase::setVideoStreamCallback(int mode, int userData, VideoStreamCallback callback) {
    record("setVideoStreamCallback " + n(mode) + " " + n(userData) + (callback ? " on" : " off"));
}
// The samples are never read, so the pointer may be anything; the length is logged in bytes, not
// samples.
void FakeVideoBase::recordAudio(const short*, int lengthBytes) { record("recordAudio " + n(lengthBytes)); }

}  // namespace halvero::test
