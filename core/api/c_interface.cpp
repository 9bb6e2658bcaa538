// The exported C functions. Each tests its handle first (null: false, 0, or nothing;
// the two codec-list queries answer true) and lets no exception out.
#include <cstring>
#include <string>

#include "core/api/halvero_core.h"
#include <halvero/halvero.h>

using halvero::api::SessionId;
using halvero::api::ViewRect;

namespace {

// Constructing a std::string from a null pointer is undefined, so optional C strings pass through
// here and null becomes the empty string.
std::string text(const char* value) { return value ? std::string(value) : std::string(); }

// Runs an operation on a live handle; a null handle or an exception gives the answer
// for "no core".
template <typename Result, typename Operation>
Result guarded(HalveroCore* core, Result noCore, Operation&& operation) {
    // The type of noCore fixes the return type, and the operation's result must convert to it. The
    // operation runs before this returns, so the callers' lambdas may capture their parameters by
    // reference.
    if (core == nullptr) return noCore;
    try {
        return operation(*core);
    } catch (...) {
        // An exception must not travel through the C functions into a host that may not be C++.
        // The host cannot tell this answer from a null handle or from the same value returned by
        // the core.
        return noCore;
    }
}

// Picked when no fallback answer is given. A failure is swallowed whole, so the host gets no sign
// from the call that the operation did not finish.
template <typename Operation>
void guarded(HalveroCore* core, Operation&& operation) {
    if (core == nullptr) return;
    try {
        operation(*core);
    } catch (...) {
    }
}

// Only wraps the host's number in the core's type; whether such a session exists is left to the
// core.
SessionId session(int id) { return SessionId{id}; }

// Never touches the handle, so null is as good as a live one.
void acceptAndIgnore(HalveroCore*, bool) {}

}  // namespace

extern "C" {

HalveroCore* Halvero_initialize(SIPCallbackEvent* callbackEvent, bool useTls, int maxLines,
                                const char* userName, const char* authName, const char* password,
                                const char* userAgent, const char* localIP, int localSipPort,
                                const char* userDomain, const char* sipServer, int sipServerPort,
                                const char* outboundProxy, int outboundProxyPort,
                                const char* stunServer, int stunPort) {
    // Only these four are required. Password, user agent, domain, server, proxy and STUN server
    // may be null and reach the core as empty strings. An empty string in a required place passes
    // this test and is judged by the core.
    if (!callbackEvent || !userName || !authName || !localIP) return nullptr;
    try {
        // The unique_ptr destroys the half-made core on both failure paths, a false from
        // initialize and an exception.
        auto core = std::make_unique<HalveroCore>(halvero::api::servicesForNewCores());
        if (!core->initialize(callbackEvent, useTls, maxLines, text(userName), text(authName),
                              text(password), text(userAgent), text(localIP), localSipPort,
                              text(userDomain), text(sipServer), sipServerPort, text(outboundProxy),
                              outboundProxyPort, text(stunServer), stunPort))
            return nullptr;
        // Ownership passes to the host here, which gives it back through Halvero_unInitialize.
        return core.release();
    } catch (...) {
        return nullptr;
    }
}

// Ends the handle's life. The host must not use it again in any function, this one included: the
// null test cannot recognise a deleted core.
void Halvero_unInitialize(HalveroCore* core) {
    // Guarded separately from the delete, so an exception while shutting down does not leave the
    // core allocated.
    guarded(core, [](HalveroCore& c) { c.unInitialize(); });
    try {
        delete core;
    } catch (...) {
    }
}

// False stands for three cases alike: a null handle, an exception, and the core's own refusal. The
// other bool functions built on guarded with false share this.
bool Halvero_registerServer(HalveroCore* core, int expiresSec) {
    return guarded(core, false, [&](HalveroCore& c) { return c.registerServer(expiresSec); });
}

void Halvero_unRegisterServer(HalveroCore* core) {
    guarded(core, [](HalveroCore& c) { c.unRegisterServer(); });
}

void Halvero_setVideoResolution(HalveroCore* core, int resolution) {
    guarded(core, [&](HalveroCore& c) { c.setVideoResolution(resolution); });
}

void Halvero_setVideoImagePos(HalveroCore* core, HalveroWindow localWindow, int localX, int localY,
                              int localWidth, int localHeight, HalveroWindow remoteWindow,
                              int remoteX, int remoteY, int remoteWidth, int remoteHeight) {
    // Eight neighbouring ints become two rectangles, each in the order x, y, width, height, local
    // view first. The compiler would not notice two of them swapped.
    guarded(core, [&](HalveroCore& c) {
        c.setVideoImagePos(localWindow, ViewRect{localX, localY, localWidth, localHeight},
                           remoteWindow, ViewRect{remoteX, remoteY, remoteWidth, remoteHeight});
    });
}

void Halvero_addAudioCodec(HalveroCore* core, int codec) {
    guarded(core, [&](HalveroCore& c) { c.addAudioCodec(codec); });
}

void Halvero_addVideoCodec(HalveroCore* core, int codec) {
    guarded(core, [&](HalveroCore& c) { c.addVideoCodec(codec); });
}

void Halvero_clearAudioCodec(HalveroCore* core) {
    guarded(core, [](HalveroCore& c) { c.clearAudioCodec(); });
}

void Halvero_clearVideoCodec(HalveroCore* core) {
    guarded(core, [](HalveroCore& c) { c.clearVideoCodec(); });
}

bool Halvero_isAudioCodecEmpty(HalveroCore* core) {
    // The fallback is true here, so with no core, or after an exception, a host sees an empty list
    // rather than one it could believe to be filled.
    return guarded(core, true, [](HalveroCore& c) { return c.isAudioCodecEmpty(); });
}

bool Halvero_isVideoCodecEmpty(HalveroCore* core) {
    return guarded(core, true, [](HalveroCore& c) { return c.isVideoCodecEmpty(); });
}

int Halvero_call(HalveroCore* core, const char* callee, bool sendSdp) {
    // Null is stopped before the core sees it and gives 0, the same answer as for no core; an
    // empty callee is passed on.
    if (!callee) return 0;
    return guarded(core, 0, [&](HalveroCore& c) { return c.call(callee, sendSdp); });
}

void Halvero_rejectCall(HalveroCore* core, int sessionId, int statusCode, const char* reason) {
    // A null reason drops the whole request and the core is not told to reject the call. A host
    // without a text to give should pass an empty string.
    if (!reason) return;
    guarded(core, [&](HalveroCore& c) { c.rejectCall(session(sessionId), statusCode, reason); });
}

bool Halvero_answerCall(HalveroCore* core, int sessionId) {
    return guarded(core, false, [&](HalveroCore& c) { return c.answerCall(session(sessionId)); });
}

void Halvero_terminateCall(HalveroCore* core, int sessionId) {
    guarded(core, [&](HalveroCore& c) { c.terminateCall(session(sessionId)); });
}

void Halvero_setAudioDeviceId(HalveroCore* core, int inputDeviceId, int outputDeviceId) {
    guarded(core, [&](HalveroCore& c) { c.setAudioDeviceId(inputDeviceId, outputDeviceId); });
}

void Halvero_setVideoDeviceId(HalveroCore* core, int deviceId) {
    guarded(core, [&](HalveroCore& c) { c.setVideoDeviceId(deviceId); });
}

void Halvero_setAudioRecordPathName(HalveroCore* core, const char* folder, const char* fileName,
                                    int format) {
    // Folder and file name are set together, so if either is null the earlier setting stays as it
    // was. The format number is passed on unchecked.
    if (!folder || !fileName) return;
    guarded(core, [&](HalveroCore& c) { c.setAudioRecordPathName(folder, fileName, format); });
}

void Halvero_setDTMFSamples(HalveroCore* core, int samples) {
    guarded(core, [&](HalveroCore& c) { c.setDTMFSamples(samples); });
}

void Halvero_enableDTMFOfRFC2833(HalveroCore* core, int payloadType) {
    guarded(core, [&](HalveroCore& c) { c.enableDTMFOfRFC2833(payloadType); });
}

void Halvero_enableDTMFOfInfo(HalveroCore* core) {
    guarded(core, [](HalveroCore& c) { c.enableDTMFOfInfo(); });
}

// The tone is not checked against the DTMF characters here; it reaches the core as given.
void Halvero_sendDTMF(HalveroCore* core, int sessionId, char tone) {
    guarded(core, [&](HalveroCore& c) { c.sendDTMF(session(sessionId), tone); });
}

void Halvero_setRTPJitterBufferLength(HalveroCore* core, int length) {
    guarded(core, [&](HalveroCore& c) { c.setRTPJitterBufferLength(length); });
}

// Start and stop are one core operation with a flag, and the file's place is set separately
// through Halvero_setAudioRecordPathName. Video recording is built the same way.
void Halvero_startAudioRecording(HalveroCore* core) {
    guarded(core, [](HalveroCore& c) { c.setAudioRecording(true); });
}

void Halvero_stopAudioRecording(HalveroCore* core) {
    guarded(core, [](HalveroCore& c) { c.setAudioRecording(false); });
}

bool Halvero_hold(HalveroCore* core, int sessionId) {
    return guarded(core, false, [&](HalveroCore& c) { return c.hold(session(sessionId)); });
}

bool Halvero_unHold(HalveroCore* core, int sessionId) {
    return guarded(core, false, [&](HalveroCore& c) { return c.unHold(session(sessionId)); });
}

bool Halvero_refer(HalveroCore* core, int sessionId, const char* referTo) {
    if (!referTo) return false;
    return guarded(core, false, [&](HalveroCore& c) { return c.refer(session(sessionId), referTo); });
}

bool Halvero_attendedRefer(HalveroCore* core, int sessionId, int replaceSessionId,
                           const char* referTo) {
    if (!referTo) return false;
    return guarded(core, false, [&](HalveroCore& c) {
        // Both ids have the same type, so their order is all that tells them apart: the session
        // that is referred first, the one to be replaced second.
        return c.attendedRefer(session(sessionId), session(replaceSessionId), referTo);
    });
}

bool Halvero_startConference(HalveroCore* core, int sessionId1, int sessionId2, int sessionId3,
                             int sessionId4, int sessionId5, int sessionId6, int sessionId7,
                             int sessionId8) {
    return guarded(core, false, [&](HalveroCore& c) {
        // The core gets all eight places in argument order, as plain ints and not SessionId.
        // Nothing is filtered here: sessions 3 and 5 with zeros elsewhere arrive as {3, 5, 0, 0,
        // 0, 0, 0, 0}.
        return c.startConference({sessionId1, sessionId2, sessionId3, sessionId4, sessionId5,
                                  sessionId6, sessionId7, sessionId8});
    });
}

bool Halvero_stopConference(HalveroCore* core, int sessionId1, int sessionId2, int sessionId3,
                            int sessionId4, int sessionId5, int sessionId6, int sessionId7,
                            int sessionId8) {
    return guarded(core, false, [&](HalveroCore& c) {
        // Built like the list for starting, so unused places reach the core here too.
        return c.stopConference({sessionId1, sessionId2, sessionId3, sessionId4, sessionId5,
                                 sessionId6, sessionId7, sessionId8});
    });
}

void Halvero_enableAEC(HalveroCore* core, bool enable) {
    guarded(core, [&](HalveroCore& c) { c.enableAEC(enable); });
}

// Voice activity detection and comfort noise are accepted for compatibility; the
// engine has neither.
void Halvero_enableVAD(HalveroCore* core, bool enable) { acceptAndIgnore(core, enable); }
void Halvero_enableCNG(HalveroCore* core, bool enable) { acceptAndIgnore(core, enable); }

void Halvero_enableAGC(HalveroCore* core, bool enable) {
    guarded(core, [&](HalveroCore& c) { c.enableAGC(enable); });
}

// show is an int, not a bool, and is passed on unchanged, so values other than 0 and 1 also reach
// the core.
void Halvero_viewLocalVideo(HalveroCore* core, int show) {
    guarded(core, [&](HalveroCore& c) { c.viewLocalVideo(show); });
}

bool Halvero_sendVideoStream(HalveroCore* core, int sessionId, bool send) {
    return guarded(core, false,
                   [&](HalveroCore& c) { return c.sendVideoStream(session(sessionId), send); });
}

void Halvero_muteMicrophone(HalveroCore* core, bool mute) {
    guarded(core, [&](HalveroCore& c) { c.muteMicrophone(mute); });
}

bool Halvero_sendPagerMessage(HalveroCore* core, const char* to, const char* message) {
    // Both texts must be given, but an empty message is passed on.
    if (!to || !message) return false;
    return guarded(core, false, [&](HalveroCore& c) { return c.sendPagerMessage(to, message); });
}

bool Halvero_getExtensionHeaderValue(HalveroCore* core, const char* sipMessage,
                                     const char* headerName, char* value, int valueLength) {
    // No room for even the terminating NUL: nothing may be written.
    if (!sipMessage || !headerName || !value || valueLength < 1) return false;
    // The core writes straight into the host's buffer, and valueLength is its whole size with room
    // for the NUL. With a null handle the buffer is not touched.
    return guarded(core, false, [&](HalveroCore& c) {
        return c.getExtensionHeaderValue(sipMessage, headerName, value, valueLength);
    });
}

void Halvero_setVideoQuality(HalveroCore* core, int quality) {
    guarded(core, [&](HalveroCore& c) { c.setVideoQuality(quality); });
}

bool Halvero_getLocalIP(HalveroCore* core, int index, char* buffer, int bufferLength) {
    constexpr int kDottedSize = 16;  // "255.255.255.255" and its NUL
    if (!buffer || bufferLength < kDottedSize) return false;
    return guarded(core, false, [&](HalveroCore& c) {
        const std::string address = c.getLocalIP(index);
        // The longest text accepted is 15 characters, which with its NUL fills the 16 bytes
        // exactly. An empty or longer one gives false and leaves the buffer as it was.
        if (address.empty() || address.size() >= kDottedSize) return false;
        std::memcpy(buffer, address.c_str(), address.size() + 1);
        return true;
    });
}

void Halvero_displayMixVideo(HalveroCore* core, bool enable) {
    guarded(core, [&](HalveroCore& c) { c.displayMixVideo(enable); });
}

void Halvero_setPlayWaveFileToRemote(HalveroCore* core, const char* waveFile, bool enable,
                                     int endMode) {
    // This test comes before enable is looked at, so turning the playback off also needs a
    // non-null path; an empty string will do to get past it.
    if (!waveFile) return;
    guarded(core, [&](HalveroCore& c) { c.setPlayWaveFileToRemote(waveFile, enable, endMode); });
}

void Halvero_setPlayAVIFileToRemote(HalveroCore* core, const char* aviFile, bool enable, int loop) {
    // As for the wave file, a null path stops the call even when enable is false.
    if (!aviFile) return;
    guarded(core, [&](HalveroCore& c) { c.setPlayAVIFileToRemote(aviFile, enable, loop); });
}

void Halvero_reverseLocalViewVideo(HalveroCore* core, bool reverse) {
    guarded(core, [&](HalveroCore& c) { c.reverseLocalViewVideo(reverse); });
}

void Halvero_reverseReceivedVideo(HalveroCore* core, bool reverse) {
    guarded(core, [&](HalveroCore& c) { c.reverseReceivedVideo(reverse); });
}

void Halvero_reverseSendingVideo(HalveroCore* core, bool reverse) {
    guarded(core, [&](HalveroCore& c) { c.reverseSendingVideo(reverse); });
}

bool Halvero_updateInvite(HalveroCore* core, int sessionId) {
    return guarded(core, false, [&](HalveroCore& c) { return c.updateInvite(session(sessionId)); });
}

void Halvero_muteSpeaker(HalveroCore* core, bool mute) {
    guarded(core, [&](HalveroCore& c) { c.muteSpeaker(mute); });
}

void Halvero_playLocalWaveFile(HalveroCore* core, const char* waveFile) {
    // An empty path is dropped as well as a null one, unlike in Halvero_setPlayWaveFileToRemote,
    // which hands it on.
    if (!waveFile || *waveFile == '\0') return;
    guarded(core, [&](HalveroCore& c) { c.playLocalWaveFile(waveFile); });
}

void Halvero_startVideoRecording(HalveroCore* core) {
    guarded(core, [](HalveroCore& c) { c.setVideoRecording(true); });
}

void Halvero_setVideoRecordPathName(HalveroCore* core, const char* folder, const char* fileName,
                                    int recordMode) {
    if (!folder || !fileName) return;
    guarded(core, [&](HalveroCore& c) { c.setVideoRecordPathName(folder, fileName, recordMode); });
}

void Halvero_stopVideoRecording(HalveroCore* core) {
    guarded(core, [](HalveroCore& c) { c.setVideoRecording(false); });
}

void Halvero_enableAudioStreamCallback(HalveroCore* core, int mode, void* userData,
                                       AudioStreamCallback callback) {
    // A null callback is not stopped here but handed to the core with its mode. userData is passed
    // through without being looked at.
    guarded(core, [&](HalveroCore& c) { c.enableAudioStreamCallback(mode, userData, callback); });
}

// userData is an int here, while the audio counterpart takes a pointer. On 64-bit platforms a
// pointer does not fit, so a host should pass a number it can look its object up by.
void Halvero_enableVideoStreamCallback(HalveroCore* core, int mode, int userData,
                                       VideoStreamCallback callback) {
    guarded(core, [&](HalveroCore& c) { c.enableVideoStreamCallback(mode, userData, callback); });
}

bool Halvero_presenceSubscribeContact(HalveroCore* core, const char* contact, const char* subject) {
    if (!contact) return false;
    return guarded(core, false, [&](HalveroCore& c) {
        // The contact is required, but the subject is optional and becomes an empty string when
        // null.
        return c.presenceSubscribeContact(contact, text(subject));
    });
}

void Halvero_presenceRejectSubscribe(HalveroCore* core, int subscriptionId) {
    guarded(core, [&](HalveroCore& c) { c.rejectPresenceSubscription(subscriptionId); });
}

void Halvero_presenceAcceptSubscribe(HalveroCore* core, int subscriptionId) {
    guarded(core, [&](HalveroCore& c) { c.acceptPresenceSubscription(subscriptionId); });
}

void Halvero_presenceOffline(HalveroCore* core, int subscriptionId) {
    guarded(core, [&](HalveroCore& c) { c.presenceOffline(subscriptionId); });
}

void Halvero_presenceOnline(HalveroCore* core, int subscriptionId, const char* statusText) {
    // A null status text does not stop the call; the core gets an empty one.
    guarded(core, [&](HalveroCore& c) { c.presenceOnline(subscriptionId, text(statusText)); });
}

void Halvero_enableLog(HalveroCore* core, int mode) {
    guarded(core, [&](HalveroCore& c) { c.enableLog(mode); });
}

void Halvero_addExtensionHeader(HalveroCore* core, const char* name, const char* value) {
    // A header needs a name, so an empty one is dropped, while an empty value is allowed.
    if (!name || !value || *name == '\0') return;
    guarded(core, [&](HalveroCore& c) { c.addHeader(name, value); });
}

void Halvero_clearAddExtensionHeaders(HalveroCore* core) {
    guarded(core, [](HalveroCore& c) { c.clearAddExtensionHeaders(); });
}

void Halvero_modifyHeaderValue(HalveroCore* core, const char* name, const char* value) {
    // The same rule as for added headers: a missing or empty name or a null value leaves the
    // core's list unchanged.
    if (!name || !value || *name == '\0') return;
    guarded(core, [&](HalveroCore& c) { c.modifyHeader(name, value); });
}

void Halvero_clearModifyHeaders(HalveroCore* core) {
    guarded(core, [](HalveroCore& c) { c.clearModifyHeaders(); });
}

void Halvero_enableCallForwarding(HalveroCore* core, int mode, const char* target) {
    // Null leaves the forwarding as it is. It does not switch it off; that is what
    // Halvero_disableCallForwarding is for.
    if (!target) return;
    guarded(core, [&](HalveroCore& c) { c.enableCallForwarding(mode, target); });
}

void Halvero_disableCallForwarding(HalveroCore* core) {
    guarded(core, [](HalveroCore& c) { c.disableCallForwarding(); });
}

void Halvero_setSrtp(HalveroCore* core, int srtpPolicy) {
    guarded(core, [&](HalveroCore& c) { c.setSrtp(srtpPolicy); });
}

bool Halvero_setRtpPortRange(HalveroCore* core, int audioMinPort, int audioMaxPort,
                             int videoMinPort, int videoMaxPort) {
    // The ports go on in the order audio minimum, audio maximum, video minimum, video maximum. No
    // range is tested here, so the answer for a bad one is up to the core.
    return guarded(core, false, [&](HalveroCore& c) {
        return c.setRtpPortRange(audioMinPort, audioMaxPort, videoMinPort, videoMaxPort);
    });
}

}  // extern "C"
