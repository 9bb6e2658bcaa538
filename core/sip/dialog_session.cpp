/*
 * Holds the state of one call line: its flags, sockets, remote addresses, and the audio and video
 * channels opened through core_. A received description goes through apply, which reads it into
 * sdp_ and the remote fields, then compares snapshots from before and after to close the channels
 * it made out of date. openAudio and openVideo build channels from the agreed values and hand over
 * the sockets. Methods that lock mutex_ call one another while holding it, so it must be a
 * recursive mutex.
 */
#include "core/sip/dialog_session.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "core/sip/sdp_crypto.h"
#include "core/sip/sdp_text.h"

namespace halvero::sip {

namespace {

using sdp_text::equalsIgnoringCase;

bool isAudio(const SdpMedia& media) { return equalsIgnoringCase(media.name, "audio"); }
bool isVideo(const SdpMedia& media) { return equalsIgnoringCase(media.name, "video"); }

// Media goes to dotted IPv4 text only: an IPv6 address or a host name must never be read
// as IPv4 by a lenient conversion (it would send the call's audio somewhere else).
bool isIPv4Literal(const std::string& address) {
    in_addr parsed{};
    // inet_pton takes four decimal parts and nothing less, so a short form such as "10.1" fails
    // here, as do host names and IPv6 text.
    return ::inet_pton(AF_INET, address.c_str(), &parsed) == 1;
}

// A media line's own connection address goes before the session's. With several wanted lines the
// last one decides, and with none the result is empty, which read uses to tell that the medium is
// missing.
std::string addressOf(const SdpDescription& description, bool (*wanted)(const SdpMedia&)) {
    std::string address;
    for (const SdpMedia& media : description.media) {
        if (!wanted(media)) continue;
        address = media.connectionAddress.empty() ? description.connectionAddress : media.connectionAddress;
    }
    return address;
}

}  // namespace

// What a received description is compared against to find the channels it changes.
struct DialogSession::ChannelSnapshot {
    AudioCodec audioCodec;
    VideoCodec videoCodec;
    std::string audioAddress;
    std::string videoAddress;
    int audioPort = 0;
    int videoPort = 0;
    int audioSuite = 0;
    std::string audioPeerKey;
    int videoSuite = 0;
    std::string videoPeerKey;
    int telephoneEvent = 0;
};

DialogSession::DialogSession(SdpSources sources) : sdp_(std::move(sources)) {}

DialogSession::~DialogSession() {
    std::lock_guard lock(mutex_);
    // Sockets adopted by a channel already read -1 here, so this closes just the ones the session
    // still owns.
    closeSockets(audioRtpSocket_, audioRtcpSocket_, false);
    closeSockets(videoRtpSocket_, videoRtcpSocket_, false);
}

void DialogSession::setCore(LineMediaServices* core) {
    std::lock_guard lock(mutex_);
    // The pointer is borrowed. While it is null, openAudio and openVideo fail and the close
    // methods release no channel.
    core_ = core;
}

bool DialogSession::take() {
    std::lock_guard lock(mutex_);
    // The test and the claim happen under one lock, so two callers cannot both get the same line.
    // reset makes it free again.
    if (inUse_) return false;
    inUse_ = true;
    return true;
}

// Each use defines a getter and a setter that lock for one access. Reading a flag and then setting
// it is therefore two steps, and another thread may come in between.
#define HALVERO_LINE_FLAG(Type, getter, setter, field) \
    Type DialogSession::getter() const {               \
        std::lock_guard lock(mutex_);                  \
        return field;                                  \
    }                                                  \
    void DialogSession::setter(Type value) {           \
        std::lock_guard lock(mutex_);                  \
        field = value;                                 \
    }

HALVERO_LINE_FLAG(bool, isLocalHold, setLocalHold, localHold_)
HALVERO_LINE_FLAG(bool, isRemoteHold, setRemoteHold, remoteHold_)
HALVERO_LINE_FLAG(bool, isRemoteOfferReceived, setRemoteOfferReceived, remoteOfferReceived_)
HALVERO_LINE_FLAG(bool, isLocalOfferSent, setLocalOfferSent, localOfferSent_)
HALVERO_LINE_FLAG(int, getReferredCallKey, setReferredCallKey, referredCallKey_)
HALVERO_LINE_FLAG(int, getReferringCallKey, setReferringCallKey, referringCallKey_)
HALVERO_LINE_FLAG(int, getHoldAnswerState, setHoldAnswerState, holdAnswerState_)
#undef HALVERO_LINE_FLAG

bool DialogSession::isInUse() const {
    std::lock_guard lock(mutex_);
    return inUse_;
}

int DialogSession::getDialogKey() const {
    std::lock_guard lock(mutex_);
    // A free line reports -1 whatever the field holds, so a lookup by key cannot hit a line that
    // is not taken.
    return inUse_ ? dialogKey_ : -1;
}

void DialogSession::setDialogKey(int dialogKey) {
    std::lock_guard lock(mutex_);
    // A key set on a free line is dropped: take has to come first.
    if (inUse_) dialogKey_ = dialogKey;
}

int DialogSession::getSessionId() const {
    std::lock_guard lock(mutex_);
    return inUse_ ? sessionId_ : -1;
}

void DialogSession::setSessionId(int sessionId) {
    std::lock_guard lock(mutex_);
    if (inUse_) sessionId_ = sessionId;
}

int DialogSession::getOfferCount() const {
    std::lock_guard lock(mutex_);
    return offerCount_;
}

void DialogSession::countOffer() {
    std::lock_guard lock(mutex_);
    ++offerCount_;
}

bool DialogSession::hasAudioChannel() const {
    std::lock_guard lock(mutex_);
    return audioChannelId_ != 0;
}

bool DialogSession::hasVideoChannel() const {
    std::lock_guard lock(mutex_);
    return videoChannelId_ != 0;
}

int DialogSession::getAudioChannelId() const {
    std::lock_guard lock(mutex_);
    return audioChannelId_;
}

int DialogSession::getVideoChannelId() const {
    std::lock_guard lock(mutex_);
    return videoChannelId_;
}

bool DialogSession::isMediaStarted() const {
    std::lock_guard lock(mutex_);
    return mediaStarted_;
}

bool DialogSession::hasVideo() const {
    std::lock_guard lock(mutex_);
    return hasVideo_;
}

void DialogSession::setAudioSockets(int rtpSocket, int rtcpSocket) {
    std::lock_guard lock(mutex_);
    // Passing the pair already held must not close it. When a new pair replaces the old one, the
    // old one is closed here, as nobody else owns it.
    if (rtpSocket != audioRtpSocket_ || rtcpSocket != audioRtcpSocket_) {
        closeSockets(audioRtpSocket_, audioRtcpSocket_, false);
    }
    audioRtpSocket_ = rtpSocket;
    audioRtcpSocket_ = rtcpSocket;
}

void DialogSession::setVideoSockets(int rtpSocket, int rtcpSocket) {
    std::lock_guard lock(mutex_);
    if (rtpSocket != videoRtpSocket_ || rtcpSocket != videoRtcpSocket_) {
        closeSockets(videoRtpSocket_, videoRtcpSocket_, false);
    }
    videoRtpSocket_ = rtpSocket;
    videoRtcpSocket_ = rtcpSocket;
}

// Gives -1 once a channel has adopted the socket or the session has closed it.
int DialogSession::audioRtpSocket() const {
    std::lock_guard lock(mutex_);
    return audioRtpSocket_;
}

int DialogSession::audioRtcpSocket() const {
    std::lock_guard lock(mutex_);
    return audioRtcpSocket_;
}

int DialogSession::videoRtpSocket() const {
    std::lock_guard lock(mutex_);
    return videoRtpSocket_;
}

int DialogSession::videoRtcpSocket() const {
    std::lock_guard lock(mutex_);
    return videoRtcpSocket_;
}

std::string DialogSession::remoteAudioAddress() const {
    std::lock_guard lock(mutex_);
    return remoteAudioAddress_;
}

std::string DialogSession::remoteVideoAddress() const {
    std::lock_guard lock(mutex_);
    return remoteVideoAddress_;
}

int DialogSession::remoteAudioPort() const {
    std::lock_guard lock(mutex_);
    return remoteAudioPort_;
}

int DialogSession::remoteVideoPort() const {
    std::lock_guard lock(mutex_);
    return remoteVideoPort_;
}

// ---- channels

bool DialogSession::openAudio() {
    std::lock_guard lock(mutex_);
    // A second call while the channel is open succeeds and changes nothing; new settings take
    // effect only after closeAudio.
    if (audioChannelId_ > 0) return true;
    // Set before the checks, so it tells that opening was tried, even when no channel came of it.
    // It stays set until reset.
    mediaStarted_ = true;
    // A declined audio line (port 0) gets no channel.
    if (core_ == nullptr || remoteAudioPort_ <= 0) return false;
    const AudioCodec codec = sdp_.currentAudioCodec();
    AudioChannelRequest request;
    request.remoteAddress = remoteAudioAddress_;
    request.codecName = codec.name;
    request.payloadType = codec.payloadType;
    request.remotePort = remoteAudioPort_;
    request.localPort = sdp_.localAudioPort();
    request.srtpSuite = sdp_.acceptedAudioSuite();
    request.localKey = sdp_.localAudioKey();
    request.peerKey = sdp_.peerAudioKey();
    request.telephoneEventPayloadType = sdp_.telephoneEventPayloadType();
    request.rtpSocket = audioRtpSocket_;
    request.rtcpSocket = audioRtcpSocket_;
    // Carries the argument of the last closeAudio: after closeAudio(false) the new channel is told
    // not to restart the recording, after closeAudio(true) or reset it is told to.
    request.restartRecording = restartRecording_;
    const int id = core_->openAudioChannel(request);
    // On failure the sockets stay with the session, so another try can use them, and closeAudio or
    // reset closes them otherwise.
    if (id <= 0) {
        audioChannelId_ = 0;
        return false;
    }
    audioChannelId_ = id;
    // The channel's transport owns the sockets from now on and closes them itself.
    closeSockets(audioRtpSocket_, audioRtcpSocket_, true);
    return true;
}

bool DialogSession::openVideo() {
    std::lock_guard lock(mutex_);
    if (videoChannelId_ > 0) return true;
    mediaStarted_ = true;
    // hasVideo_ comes from the last accepted description, so a peer without a usable video format
    // gets no channel even if its port is set.
    if (!hasVideo_ || core_ == nullptr || remoteVideoPort_ <= 0) return false;
    const VideoCodec codec = sdp_.currentVideoCodec();
    VideoChannelRequest request;
    request.remoteAddress = remoteVideoAddress_;
    request.codecName = codec.name;
    request.payloadType = codec.payloadType;
    request.localPayloadType = codec.defaultPayloadType;
    request.packetizationMode = sdp_.videoPacketizationMode();
    request.remotePort = remoteVideoPort_;
    request.localPort = sdp_.localVideoPort();
    request.pictureSize = sdp_.negotiatedPictureSize();
    request.srtpSuite = sdp_.acceptedVideoSuite();
    request.localKey = sdp_.localVideoKey();
    request.peerKey = sdp_.peerVideoKey();
    request.rtpSocket = videoRtpSocket_;
    request.rtcpSocket = videoRtcpSocket_;
    const int id = core_->openVideoChannel(request);
    if (id <= 0) {
        videoChannelId_ = 0;
        return false;
    }
    videoChannelId_ = id;
    // The true argument forgets the descriptors without closing them, as the open channel is using
    // them now.
    closeSockets(videoRtpSocket_, videoRtcpSocket_, true);
    return true;
}

void DialogSession::closeAudio(bool stopRecording) {
    std::lock_guard lock(mutex_);
    // Remembered for the next openAudio, even when no channel is open at this moment.
    restartRecording_ = stopRecording;
    if (core_ != nullptr && audioChannelId_ > 0) core_->releaseAudioChannel(audioChannelId_, stopRecording);
    audioChannelId_ = 0;
    // Does nothing after a successful openAudio, which left both fields at -1; it matters for
    // sockets whose channel never opened.
    closeSockets(audioRtpSocket_, audioRtcpSocket_, false);
    sdp_.setPublicAudioPort(0);
    // The mapped address still serves video while its mapping lasts.
    if (sdp_.publicVideoPort() <= 0) sdp_.setPublicAddress({});
}

void DialogSession::closeVideo() {
    std::lock_guard lock(mutex_);
    if (core_ != nullptr && videoChannelId_ != 0) core_->releaseVideoChannel(videoChannelId_);
    videoChannelId_ = 0;
    closeSockets(videoRtpSocket_, videoRtcpSocket_, false);
    sdp_.setPublicVideoPort(0);
    // Mirrors closeAudio: the shared public address is dropped by whichever medium closes last,
    // once neither holds a public port.
    if (sdp_.publicAudioPort() <= 0) sdp_.setPublicAddress({});
}

// The fields are passed by reference and end at -1 in both cases, so a repeated call cannot close
// a descriptor number that the system has since given to something else.
void DialogSession::closeSockets(int& rtpSocket, int& rtcpSocket, bool adopted) {
    for (int* socket : {&rtpSocket, &rtcpSocket}) {
        if (*socket >= 0 && !adopted) ::close(*socket);
        *socket = -1;
    }
}

// ---- received descriptions

std::string DialogSession::audioAddressOf(const SdpDescription& description) {
    return addressOf(description, isAudio);
}

std::string DialogSession::videoAddressOf(const SdpDescription& description) {
    return addressOf(description, isVideo);
}

bool DialogSession::isHoldDescription(const SdpDescription& description) {
    if (audioAddressOf(description) == "0.0.0.0") return true;
    // The session's direction is the default and an audio line that states its own overrides it: a
    // sendonly session with a sendrecv audio line is no hold. Video directions are not looked at.
    SdpDirection direction = description.direction;
    for (const SdpMedia& media : description.media) {
        if (isAudio(media) && media.direction != SdpDirection::Unstated) direction = media.direction;
    }
    return direction == SdpDirection::SendOnly || direction == SdpDirection::Inactive;
}

bool DialogSession::readRemoteSdp(const SdpDescription& description) {
    std::lock_guard lock(mutex_);
    // A description refused halfway leaves the call on what was agreed before it.
    const Sdp::Negotiated negotiated = sdp_.negotiated();
    const std::string audioAddress = remoteAudioAddress_;
    const std::string videoAddress = remoteVideoAddress_;
    const int audioPort = remoteAudioPort_;
    const int videoPort = remoteVideoPort_;
    const bool video = hasVideo_;
    // read changes the fields as it goes, so a fault found late, such as missing keys, comes after
    // addresses, ports and formats were already replaced. The copies above undo that.
    lastFault_ = read(description);
    if (lastFault_ == DescriptionFault::None) return true;
    // Codec state and remote fields go back together, so they again fit the channels that are
    // still running; only lastFault_ keeps a trace of the refused description.
    sdp_.restoreNegotiated(negotiated);
    remoteAudioAddress_ = audioAddress;
    remoteVideoAddress_ = videoAddress;
    remoteAudioPort_ = audioPort;
    remoteVideoPort_ = videoPort;
    hasVideo_ = video;
    return false;
}

DescriptionFault DialogSession::lastFault() const {
    std::lock_guard lock(mutex_);
    return lastFault_;
}

DescriptionFault DialogSession::read(const SdpDescription& description) {
    std::string audioAddress = audioAddressOf(description);
    std::string videoAddress = videoAddressOf(description);
    if (audioAddress.empty() && videoAddress.empty()) {
        if (description.connectionAddress.empty()) return DescriptionFault::Address;
        // Reached only without any audio or video line. Going on with the session address lets
        // such a description be refused for its media type further down, not for its address.
        audioAddress = videoAddress = description.connectionAddress;
    }
    // A medium without a line borrows the other's address, so in an audio-only call the video
    // address follows the audio address.
    if (audioAddress.empty()) audioAddress = videoAddress;
    if (videoAddress.empty()) videoAddress = audioAddress;
    if (!isIPv4Literal(audioAddress)) return DescriptionFault::Address;
    remoteAudioAddress_ = audioAddress;
    remoteVideoAddress_ = videoAddress;

    // Formats of a declined media line (port 0) are not ours to use.
    std::vector<AudioCodec> audioFormats;
    std::vector<VideoCodec> videoFormats;
    bool videoLine = false;
    for (const SdpMedia& media : description.media) {
        if (isAudio(media)) {
            // Stored before the port is checked, so that a declined line leaves 0 here and
            // openAudio opens no channel.
            remoteAudioPort_ = media.port;
            if (media.port <= 0) continue;
            for (const SdpFormat& format : media.formats) {
                audioFormats.push_back(AudioCodec{format.payloadType, 0, format.encodingName});
            }
        } else if (isVideo(media)) {
            videoLine = true;
            remoteVideoPort_ = media.port;
            if (media.port <= 0) continue;
            for (const SdpFormat& format : media.formats) {
                VideoCodec codec;
                codec.payloadType = format.payloadType;
                codec.name = format.encodingName;
                codec.formatParameters = format.formatParameters;
                videoFormats.push_back(codec);
            }
        }
    }
    // Without this, a description that drops the video line would keep the port of the one before
    // it.
    if (!videoLine) remoteVideoPort_ = 0;
    if (audioFormats.empty() && videoFormats.empty()) {
        const bool audioOrVideo = std::any_of(description.media.begin(), description.media.end(),
                                              [](const SdpMedia& media) { return isAudio(media) || isVideo(media); });
        // A declined audio line counts as a format fault, as its medium is known but offers
        // nothing to use. A description with nothing but other media is a media type fault.
        return audioOrVideo ? DescriptionFault::Format : DescriptionFault::MediaType;
    }

    int telephoneEvent = Sdp::kTelephoneEventPayloadType;
    for (const AudioCodec& format : audioFormats) {
        if (sdp_.matchTelephoneEvent(format, telephoneEvent)) break;
    }

    bool audioChosen = false;
    for (const AudioCodec& format : audioFormats) {
        // The assignment inside the condition is intended: it keeps the result for the passes
        // below. Names are tried on all formats before any number, so a second format that matches
        // by name wins over a first that matches by number alone.
        if ((audioChosen = sdp_.matchAudioCodecByName(format))) break;
    }
    for (const AudioCodec& format : audioFormats) {
        if (audioChosen) break;
        // The number in use for telephone events is left out, since a match by number alone could
        // take it for a speech codec.
        if (format.payloadType == telephoneEvent) continue;
        audioChosen = sdp_.matchAudioCodecByPayload(format);
    }
    // Audio is required: a description with usable video but no usable audio, or with its audio
    // line declined, is refused here.
    if (!audioChosen) return DescriptionFault::Format;

    // Both passes below take the first match, so the order made here decides between several video
    // formats that would fit.
    videoFormats = Sdp::orderVideoFormats(std::move(videoFormats));
    bool videoChosen = false;
    for (const VideoCodec& format : videoFormats) {
        if ((videoChosen = sdp_.matchVideoCodecByName(format))) break;
    }
    for (const VideoCodec& format : videoFormats) {
        if (videoChosen) break;
        videoChosen = sdp_.matchVideoCodecByPayload(format);
    }
    // A peer that drops or declines video, or offers none we have, stops our video.
    hasVideo_ = videoChosen;
    if (!videoChosen) sdp_.clearVideoNegotiated();

    // readCrypto stands first so that keys are taken under every policy. A line without a key is a
    // fault only when SRTP is required.
    if (!readCrypto(description) && sdp_.srtpPolicy() == kSrtpRequired) return DescriptionFault::Keys;
    return DescriptionFault::None;
}

bool DialogSession::readCrypto(const SdpDescription& description) {
    std::lock_guard lock(mutex_);
    // Every media line is read, so one media line without a key does not leave the
    // others on the previous call's keys.
    bool everyLineKeyed = true;
    for (const SdpMedia& media : description.media) {
        const bool audio = isAudio(media);
        if ((!audio && !isVideo(media)) || media.port <= 0) continue;
        const CryptoAttribute chosen = chooseCryptoAttribute(media.cryptoValues);
        // Suite 0 means that no key was chosen for this line. Declined lines were skipped above
        // and do not count against the result.
        if (chosen.suite == 0) {
            everyLineKeyed = false;
            continue;
        }
        if (audio) {
            sdp_.acceptAudioCrypto(chosen.suite, chosen.key, chosen.tag);
        } else {
            sdp_.acceptVideoCrypto(chosen.suite, chosen.key, chosen.tag);
        }
    }
    return everyLineKeyed;
}

// Takes no lock itself: the caller must hold mutex_, as apply does, or the values could come from
// two different descriptions.
DialogSession::ChannelSnapshot DialogSession::snapshot() const {
    ChannelSnapshot s;
    s.audioCodec = sdp_.currentAudioCodec();
    s.videoCodec = sdp_.currentVideoCodec();
    s.audioAddress = remoteAudioAddress_;
    s.videoAddress = remoteVideoAddress_;
    s.audioPort = remoteAudioPort_;
    s.videoPort = remoteVideoPort_;
    s.audioSuite = sdp_.acceptedAudioSuite();
    s.audioPeerKey = sdp_.peerAudioKey();
    s.videoSuite = sdp_.acceptedVideoSuite();
    s.videoPeerKey = sdp_.peerVideoKey();
    s.telephoneEvent = sdp_.telephoneEventPayloadType();
    return s;
}

// Offers and answers change the channels by the same rules, so both go to apply.
bool DialogSession::applyAnswer(const SdpDescription& description) { return apply(description); }

bool DialogSession::applyOffer(const SdpDescription& description) { return apply(description); }

bool DialogSession::apply(const SdpDescription& description) {
    std::lock_guard lock(mutex_);
    const ChannelSnapshot before = snapshot();
    // A refused description returns before any channel is touched, so the call goes on with its
    // media as it was.
    if (!readRemoteSdp(description)) return false;
    const ChannelSnapshot after = snapshot();

    // A channel keyed with the peer's old key would drop every packet: new keys mean a
    // new channel, whether they came in an offer or an answer.
    const bool audioKeysChanged =
        before.audioSuite != after.audioSuite || before.audioPeerKey != after.audioPeerKey;
    const bool videoKeysChanged =
        before.videoSuite != after.videoSuite || before.videoPeerKey != after.videoPeerKey;
    // A repeated description with the same port, keys and codec leaves the channel running.
    // Telephone events moving from 101 to 96 is enough to close it, because the number is handed
    // over when the channel opens.
    const bool audioChanged = audioKeysChanged || before.audioPort != after.audioPort ||
                              before.audioCodec.name != after.audioCodec.name ||
                              before.audioCodec.payloadType != after.audioCodec.payloadType ||
                              before.telephoneEvent != after.telephoneEvent;
    // !hasVideo_ closes the channel when the peer no longer has usable video, even if the other
    // values match. The video address is compared here because it may change while the audio
    // address stays.
    const bool videoChanged = videoKeysChanged || !hasVideo_ || before.videoPort != after.videoPort ||
                              before.videoAddress != after.videoAddress ||
                              before.videoCodec.name != after.videoCodec.name ||
                              before.videoCodec.payloadType != after.videoCodec.payloadType;

    // closeAudio(false): the call's recording goes on across the reopen.
    if (before.audioAddress != after.audioAddress) {
        if (audioChannelId_ != 0) closeAudio(false);
        // A new audio address closes the video channel too, even when nothing about the video
        // changed.
        if (videoChannelId_ != 0) closeVideo();
    } else {
        if (audioChannelId_ != 0 && audioChanged) closeAudio(false);
        if (videoChannelId_ != 0 && videoChanged) closeVideo();
    }
    // True means that the description was accepted, not that channels are open: closed ones come
    // back only through openAudio and openVideo.
    return true;
}

void DialogSession::reset() {
    std::lock_guard lock(mutex_);
    inUse_ = false;
    localHold_ = false;
    remoteHold_ = false;
    hasVideo_ = false;
    // These two flags rest at true between calls, unlike the hold flags, so the next user of the
    // line starts from true.
    remoteOfferReceived_ = true;
    localOfferSent_ = true;
    restartRecording_ = true;
    holdAnswerState_ = 0;
    // Here the recording is stopped as well, unlike in apply, because the call itself is over.
    if (audioChannelId_ != 0) closeAudio(true);
    if (videoChannelId_ != 0) closeVideo();
    // Sockets bound for a call whose channel never opened are still ours to close.
    closeSockets(audioRtpSocket_, audioRtcpSocket_, false);
    closeSockets(videoRtpSocket_, videoRtcpSocket_, false);
    remoteAudioPort_ = 0;
    remoteVideoPort_ = 0;
    // Written directly, since setDialogKey and setSessionId ignore calls once inUse_ is false.
    dialogKey_ = -1;
    sessionId_ = -1;
    referredCallKey_ = -1;
    referringCallKey_ = -1;
    offerCount_ = 0;
    mediaStarted_ = false;
    // Comes after the channels are closed, because closeAudio and closeVideo still read and change
    // the public ports and address in sdp_.
    sdp_.reset();
}

}  // namespace halvero::sip
