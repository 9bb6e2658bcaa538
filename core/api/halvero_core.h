// The one object behind the C interface: owns the SIP agent, the call lines, the media
// adapters, the account settings, the host's event sink, the core lock and the core
// thread. The C functions forward to it; the agent calls its event operations.
//
// Thread: SIP-side operations (start-up, shut-down, registration, calls, presence,
// headers, log) take the core lock for their whole run, except that call and answerCall
// let it go while a STUN server maps the line's ports; the core thread takes it around
// each Agent::process() pass and polls received DTMF without it. A pass starts at least
// every 30 ms, and at once when the agent queues work (wakeCoreThread). Lock order:
// core lock, then the stack lock, then a line's lock; stopMutex_ is taken last, alone. Settings operations
// take no core lock. unInitialize must not overlap any other call on the same object.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/api/audio_base.h"
#include "core/api/core.h"
#include "core/api/rtp_port_plan.h"
#include "core/api/video_base.h"
#include "core/sip/dialog_session.h"
#include "core/sip/line_media_services.h"
#include "core/sip/stun_client.h"
#include <halvero/halvero.h>

namespace halvero::api {

// What the facade is built from; tests replace any of it. Empty media factories mean
// no audio or video.
struct CoreServices {
    std::function<std::unique_ptr<Agent>(Core& core, bool useTls)> createAgent;
    std::function<std::unique_ptr<AudioBase>()> createAudio;
    std::function<std::unique_ptr<VideoBase>()> createVideo;
    // The host's IPv4 addresses in the order the core reports them.
    std::function<std::vector<std::string>()> localAddresses;
    std::function<int()> random;
    std::function<void(std::chrono::milliseconds)> sleep;
    // How long a STUN query of a line's ports waits, and when it is sent again.
    sip::StunTiming stunTiming;
    // The core thread starts a pass as soon as the agent queues work; false leaves it
    // to its regular passes only (kept to measure what the early pass gains).
    bool wakeOnAgentWork = true;
};

// The real agent, media adapters, system addresses, clock and STUN client.
CoreServices defaultCoreServices();

// What Halvero_initialize builds its core from: defaultCoreServices() unless a test that
// links the core statically replaced it (null restores the default).
CoreServices servicesForNewCores();
void setServicesForNewCores(std::function<CoreServices()> factory);

constexpr int MAX_LINES = 100;
constexpr int DTMF_MODE_RFC2833 = 40;
constexpr int DTMF_MODE_INFO = 89;
constexpr int kDefaultStunPort = 3478;

// The id of a call as the host knows it (1 and up; 0 is none).
enum class SessionId : int {};

}  // namespace halvero::api

class HalveroCore : public halvero::api::Core, public halvero::sip::LineMediaServices {
public:
    using Services = halvero::api::CoreServices;
    using SessionId = halvero::api::SessionId;

    explicit HalveroCore(Services services = halvero::api::defaultCoreServices());
    ~HalveroCore() override;
    HalveroCore(const HalveroCore&) = delete;
    HalveroCore& operator=(const HalveroCore&) = delete;

    // Start-up and shut-down.
    bool initialize(SIPCallbackEvent* sink, bool useTls, int maxLines, const std::string& userName,
                    const std::string& authName, const std::string& password,
                    const std::string& userAgent, const std::string& localIP, int localSipPort,
                    const std::string& userDomain, const std::string& sipServer,
                    int sipServerPort, const std::string& outboundProxy, int outboundProxyPort,
                    const std::string& stunServer, int stunPort);
    void unInitialize();
    bool registerServer(int expiresSec);
    void unRegisterServer();

    bool isInitialized() const { return initialized_; }
    bool isRegistered() const { return registered_; }
    const std::string& addressOfRecord() const { return addressOfRecord_; }
    int lineCount() const { return lineCount_; }
    std::thread::id coreThreadId() const;

    // Lines and ports.
    int takeFreeLine();
    bool findLineByDialog(int dialogKey, int& sessionId, int& index);
    bool findLineBySession(int sessionId, int& dialogKey, int& index);
    halvero::sip::DialogSession& line(int index) { return *lines_[index]; }
    void planRtpPorts(const std::string& localIP);
    bool setRtpPortRange(int audioMinPort, int audioMaxPort, int videoMinPort, int videoMaxPort);
    // Maps the line's RTP ports through the STUN server (when one is set), waiting for
    // it with whatever lock the caller holds: at most one StunTiming::timeout per call,
    // and not at all while the server rests after leaving a query unanswered.
    void mapLinePorts(int index);
    void pollDtmf();
    std::string getLocalIP(int index);

    // Media services of the lines.
    int openAudioChannel(const halvero::sip::AudioChannelRequest& request) override;
    int openVideoChannel(const halvero::sip::VideoChannelRequest& request) override;
    void releaseAudioChannel(int channelId, bool stopRecording) override;
    void releaseVideoChannel(int channelId) override;

    // Commands that take the core lock themselves.
    bool rejectPresenceSubscription(int subscriptionId) override;
    bool acceptPresenceSubscription(int subscriptionId) override;
    void enableLog(int mode) override;
    bool getExtensionHeaderValue(const std::string& message, const std::string& headerName,
                                 char* value, int valueLength) override;
    void clearAddExtensionHeaders() override;
    void clearModifyHeaders() override;
    void addHeader(const std::string& name, const std::string& value);
    void modifyHeader(const std::string& name, const std::string& value);

    // Call control, messaging and presence of the host. Session ids are typed so that
    // they are never mistaken for the agent's dialog keys, which the commands of Core
    // with the same names take.
    using Core::attendedRefer;
    using Core::hold;
    using Core::refer;
    using Core::rejectCall;
    using Core::sendPagerMessage;
    using Core::unHold;
    int call(const std::string& callee, bool sendSdp);
    void rejectCall(SessionId sessionId, int statusCode, const std::string& reason);
    bool answerCall(SessionId sessionId);
    void terminateCall(SessionId sessionId);
    void sendDTMF(SessionId sessionId, char tone);
    bool hold(SessionId sessionId);
    bool unHold(SessionId sessionId);
    bool refer(SessionId sessionId, const std::string& referTo);
    bool attendedRefer(SessionId sessionId, SessionId replaceSessionId, const std::string& referTo);
    bool startConference(const std::vector<int>& sessionIds);
    bool stopConference(const std::vector<int>& sessionIds);
    bool updateInvite(SessionId sessionId);
    void enableCallForwarding(int mode, const std::string& target);
    void disableCallForwarding();
    bool sendPagerMessage(const char* to, const char* message);
    bool presenceSubscribeContact(const std::string& contact, const std::string& subject);
    bool presenceOffline(int subscriptionId);
    bool presenceOnline(int subscriptionId, const std::string& statusText);

    // Media settings of the host (no core lock).
    void addAudioCodec(int codec);
    void addVideoCodec(int codec);
    void clearAudioCodec();
    void clearVideoCodec();
    bool isAudioCodecEmpty();
    bool isVideoCodecEmpty();
    void setAudioDeviceId(int inputDeviceId, int outputDeviceId);
    void setVideoDeviceId(int deviceId);
    void setAudioRecordPathName(const std::string& folder, const std::string& fileName, int format);
    void setAudioRecording(bool on);
    void setDTMFSamples(int samples);
    void enableDTMFOfRFC2833(int payloadType);
    void enableDTMFOfInfo();
    void setRTPJitterBufferLength(int length);
    void enableAEC(bool on);
    void enableAGC(bool on);
    void muteMicrophone(bool on);
    void muteSpeaker(bool on);
    void setPlayWaveFileToRemote(const std::string& file, bool enable, int endMode);
    void playLocalWaveFile(const std::string& file);
    void enableAudioStreamCallback(int mode, void* userData, AudioStreamCallback callback);
    void setSrtp(int srtpPolicy);
    void setVideoResolution(int resolution);
    void setVideoImagePos(HalveroWindow localWindow, const halvero::api::ViewRect& local,
                          HalveroWindow remoteWindow, const halvero::api::ViewRect& remote);
    // show 1 starts the preview; any other value stops it.
    void viewLocalVideo(int show);
    bool sendVideoStream(SessionId sessionId, bool send);
    void setVideoQuality(int quality);
    void displayMixVideo(bool on);
    void setPlayAVIFileToRemote(const std::string& file, bool enable, int loop);
    void reverseLocalViewVideo(bool on);
    void reverseReceivedVideo(bool on);
    void reverseSendingVideo(bool on);
    void setVideoRecordPathName(const std::string& folder, const std::string& fileName,
                                int recordMode);
    void setVideoRecording(bool on);
    void enableVideoStreamCallback(int mode, int userData, VideoStreamCallback callback);

    // Events of the agent.
    void onRegisterSuccess(const std::string& aor, int statusCode) override;
    void onUnregistered(const std::string& aor) override;
    void onRegisterFailure(const std::string& aor, int statusCode, const std::string& reason) override;
    void onInviteTrying(int dialogKey, const std::string& remoteAddress,
                        const std::string& localAddress, int statusCode) override;
    void onInviteIncoming(int dialogKey, const std::string& remoteAddress,
                          const std::string& localAddress, const std::string& offer) override;
    void onReplacingInviteAnswer(int dialogKey) override;
    void onReplacingInviteIncoming(int dialogKey, int replacedDialogKey,
                                   const std::string& remoteAddress,
                                   const std::string& localAddress,
                                   const std::string& offer) override;
    void onInviteFailure(int dialogKey, int statusCode, const std::string& reason) override;
    void onInviteRinging(int dialogKey, const std::string& description) override;
    void onInviteAnswered(int dialogKey, int statusCode, const std::string& answer) override;
    void onTransferNotify(int dialogKey, int sipfragStatus, const std::string& reason) override;
    void onReferRejected(int dialogKey, int statusCode) override;
    void onInviteTimeout(int dialogKey) override;
    void onInviteClosed(int dialogKey, const std::string& reason) override;
    void onReoffer(int dialogKey, int statusCode, const std::string& offer) override;
    void onOfferRequired(int dialogKey) override;
    void onOfferRejected(int dialogKey) override;
    void onReferReceived(int dialogKey, const halvero::api::SipRequestRef& refer,
                         const std::string& referTo) override;
    void onPagerSuccess(const std::string& body, const std::string& from,
                        const std::string& to) override;
    void onPagerFailure(const std::string& body, const std::string& from, const std::string& to,
                        int statusCode, const std::string& reason) override;
    void onPagerMessage(const std::string& from, const std::string& to,
                        const std::string& body) override;
    void onSipMessage(int dialogKey, const std::string& message) override;
    void onDtmf(int dialogKey, int tone) override;
    void onVoiceMessageWaiting(bool waiting, const std::string& account, int urgentNew,
                               int urgentOld, int newCount, int oldCount) override;
    void onFaxMessageWaiting(bool anyFax, const std::string& account, int urgentNew,
                             int urgentOld, int newCount, int oldCount) override;
    void onPresenceSubscribe(int subscriptionId, const std::string& subscriber,
                             const std::string& subject) override;
    void onPresenceOnline(const std::string& contact, const std::string& note) override;
    void onPresenceOffline(const std::string& contact) override;

private:
    // Hands a record to the host's sink; the sink owns it from then on.
    void raise(std::unique_ptr<SIPCallbackCommand> record);
    void startCoreThread();
    void stopCoreThread();
    // Starts the core thread's next pass now (the agent's wake hook).
    void requestPass();
    void coreThreadBody();
    void applyMixedStreamHook();
    std::tuple<int, void*, AudioStreamCallback> audioStreamHook();
    void applyPorts(const std::vector<halvero::api::LinePorts>& plan, const std::string& localIP);
    // A line's ports bound for its next call, and mapped when a STUN server is set, in
    // three steps, so that the wait can happen without the core lock: what to bind (under
    // the lock), the binding and queries (any lock or none), and putting the result on the
    // line (under the lock).
    struct StunPlan {
        std::string localIP;
        int audioPort = 0;
        int videoPort = 0;  // 0: no video to map
        bool stun = false;  // a server is set: map as well as bind
    };
    std::optional<StunPlan> stunPlan(int index);
    halvero::sip::LinePortMapping queryStun(const StunPlan& plan);
    void applyStun(int index, const StunPlan& plan, halvero::sip::LinePortMapping mapping);
    // Maps a line that the caller took or claimed for sessionId, letting the core lock
    // (held once through lock) go during the wait. False, with nothing kept, when the
    // line no longer belongs to that session afterwards.
    bool mapLinePortsUnlocked(std::unique_lock<std::recursive_mutex>& lock, int index, int sessionId);

    // Call handling (halvero_core_call_events.cpp, halvero_core_calls.cpp); all under the
    // core lock. Each sub-operation of a re-offer returns the record to raise, or null.
    using Record = std::unique_ptr<SIPCallbackCommand>;
    bool offerTelephoneEvents() const;
    Record callRecord(int eventType, int sessionId, int index);
    void fillCodecFields(SIPCallbackCommand& record, int index);
    bool openMedia(int index);
    void setMediaFlowing(int index, bool audio, bool video, bool on);
    bool restartMediaAfterOffer(int index);
    // Applies a new offer of the peer and restarts media; false when the call cannot go on.
    bool takeNewOffer(int index, const std::string& offer);
    // Applies a peer's re-offer within a call; one the line cannot take is refused with
    // its reason, and the line keeps its media and hold state (false).
    bool takeReoffer(int index, int dialogKey, const std::string& offer);
    std::string localOffer(int index);
    std::string localAnswer(int index);
    // Answers a received call on its line; mapPorts false when the caller mapped them.
    void acceptOnLine(int index, int dialogKey, bool mapPorts = true);
    // A host's call under the core lock, held for as long as this lives; false when the
    // core does not run or the session maps to no line.
    struct LockedCall {
        std::unique_lock<std::recursive_mutex> lock;
        int dialogKey = -1;
        int index = -1;
        halvero::sip::DialogSession* line = nullptr;
        explicit operator bool() const { return line != nullptr; }
    };
    LockedCall lockCall(SessionId sessionId);
    Record endUnacceptable(int index, int dialogKey, int eventType, bool refuseOffer);
    bool forwardIncomingCall(int index, int dialogKey);
    // Puts a received INVITE on its line; false (line reset, 488 sent) when its offer is
    // unusable.
    bool takeIncomingInvite(int index, int dialogKey, const std::string& offer);
    Record onRemoteHold(int index, int dialogKey);
    Record onRemoteUnhold(int index, int dialogKey, const std::string& offer);
    Record onAnswerInAck(int index, int dialogKey, int sessionId, const std::string& answer);
    Record onOfferInResponse(int index, int dialogKey, const std::string& offer);
    Record onMediaChange(int index, int dialogKey, const std::string& offer);
    Record onLateOffer(int index, int dialogKey, const std::string& offer);
    // The target with "sip:" and a host added (withServer) or checked; none when unusable.
    std::optional<std::string> completeTarget(const std::string& target, bool withServer) const;

    Services services_;

    int audioInputDeviceId_ = 0;
    int audioOutputDeviceId_ = 0;
    int videoDeviceId_ = 0;
    std::string audioRecordFolder_;
    std::string audioRecordFileName_;
    int dtmfSamples_ = 160;
    int telephoneEventPayloadType_ = 101;
    std::atomic<bool> initialized_{false};
    std::atomic<bool> registered_{false};
    std::string addressOfRecord_;
    int lineCount_ = 10;
    std::vector<std::unique_ptr<halvero::sip::DialogSession>> lines_;
    SIPCallbackEvent* sink_ = nullptr;
    std::string stunServer_;
    int stunPort_ = 0;
    std::string password_;
    std::string userDomain_;
    std::string sipServer_;
    int sipServerPort_ = 0;
    std::string userAgent_;
    std::string outboundProxy_;
    std::string authName_;
    int outboundProxyPort_ = 0;
    int jitterBufferLength_ = 1;
    std::atomic<bool> audioRecording_{false};
    std::atomic<bool> videoRecording_{false};
    halvero::api::ViewRect localView_;
    halvero::api::ViewRect remoteView_;
    HalveroWindow localWindow_ = 0;
    HalveroWindow remoteWindow_ = 0;
    std::unique_ptr<halvero::api::VideoBase> video_;
    std::unique_ptr<halvero::api::AudioBase> audio_;
    std::atomic<int> dtmfMode_{halvero::api::DTMF_MODE_RFC2833};
    int localSipPort_ = 0;
    std::string localIP_;
    std::vector<std::string> forwardTargets_;  // at most one
    int forwardMode_ = 0;
    std::atomic<int> nextSessionId_{1};
    std::atomic<int> audioStreamMode_{0};
    void* audioStreamUser_ = nullptr;
    AudioStreamCallback audioStreamCallback_ = nullptr;
    std::mutex streamHookMutex_;  // guards the three audio stream fields above

    halvero::sip::StunServer stunService_;  // thread-safe on its own
    // Incoming calls still waiting for the host's answer, by session id; under the core lock.
    std::set<int> unansweredIncoming_;

    // The core thread.
    std::thread coreThread_;
    std::mutex stopMutex_;
    std::condition_variable stopWake_;
    bool stopRequested_ = false;  // under stopMutex_
    bool wakeRequested_ = false;  // under stopMutex_
    std::atomic<bool> coreThreadFinished_{true};
};
