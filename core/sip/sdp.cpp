/*
 * Writes the session descriptions of a call and holds what has been settled with the peer. The
 * match and accept methods record the peer's format, keys and tags; answers and hold offers are
 * written from that record, while offers and re-offers list the configured codecs. Matching
 * therefore has to come before createAnswer. One mutex guards the changing state: the entry points
 * lock it, and the write helpers and the methods ending in Locked expect it to be held. reset()
 * drops the settled state and moves on to new ports, keys and session id.
 */
#include "core/sip/sdp.h"

#include <algorithm>
#include <chrono>

#include "core/media/rtp/stream_flow.h"
#include "core/media/video/codec/h264_profile_level.h"
#include "core/sip/sdp_text.h"

namespace halvero::sip {

namespace {

using sdp_text::equalsIgnoringCase;

constexpr const char* kEol = "\r\n";
constexpr const char* kSessionName = "http://halvero.org";
constexpr const char* kTelephoneEvent = "telephone-event";
// Names of the two suites as crypto lines spell them; an answer picks between them by the numeric
// suite the accept methods stored.
constexpr const char* kSuite80 = "AES_CM_128_HMAC_SHA1_80";
constexpr const char* kSuite32 = "AES_CM_128_HMAC_SHA1_32";
// Peers reading G.729 without this line may send Annex B comfort noise we cannot decode.
// Written with a bare LF as the line has always been sent; peers accept either ending.
constexpr const char* kG729Format = "a=fmtp:18 annexb=no\n";

std::uint32_t monotonicMilliseconds() {
    using namespace std::chrono;
    // Keeps the low 32 bits, so the value wraps about every 49.7 days. The steady clock is not
    // moved by changes to the wall clock.
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool isH264(const std::string& name) { return equalsIgnoringCase(name, "H264"); }

// H.264 announces the packetisation we send and a level that covers the picture size of
// the resolution code. RFC 6184 has both directions of a payload type use one mode, so an
// answer repeats the mode of the format it accepts.
void appendVideoFormatLine(std::string& text, const VideoCodec& codec, int payloadType,
                           int pictureSize, int resolutionCode, int packetizationMode) {
    text += "a=fmtp:" + std::to_string(payloadType) + " ";
    if (isH264(codec.name)) {
        // H.264 takes its level from the resolution code and ignores pictureSize; the other codecs
        // do the reverse.
        text += "profile-level-id=" + video::H264ProfileLevelIdForResolution(resolutionCode) +
                ";packetization-mode=" + std::to_string(packetizationMode);
    } else {
        text += pictureSize == Sdp::kPictureQcif ? "QCIF=2" : "CIF=2";
    }
    text += kEol;
}

// True when the fmtp text names the picture format as a parameter of its own ("CIF=2"),
// so "QCIF" does not count as "CIF".
bool namesPictureFormat(std::string_view parameters, std::string_view format) {
    // For "QCIF=2;CIF=2" the first item ends at 6 and the second starts at 7, giving the names
    // QCIF and CIF. The last item sets end to the text's size, so start passes it and the loop
    // stops. The empty item between ";" and a blank matches no format name.
    std::size_t start = 0;
    while (start <= parameters.size()) {
        std::size_t end = parameters.find_first_of("; ", start);
        if (end == std::string_view::npos) end = parameters.size();
        std::string_view item = parameters.substr(start, end - start);
        item = item.substr(0, item.find('='));
        if (equalsIgnoringCase(item, format)) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

// Missing sources get their defaults first, because renewKeysLocked below already draws keys from
// masterKey. No lock is taken, since no other thread can hold the object yet.
Sdp::Sdp(SdpSources sources) : sources_(std::move(sources)) {
    if (!sources_.millisecondClock) sources_.millisecondClock = monotonicMilliseconds;
    if (!sources_.masterKey) sources_.masterKey = [] { return rtp::StreamFlow::generateMasterKey(); };
    // These tables limit what the add methods accept and name formats matched by number alone.
    // Numbers from 96 up are dynamic in RTP, so a peer may use another number for the same codec;
    // matching by name covers that.
    audioPayloadNames_ = {{4, "G723"}, {18, "G729"}, {8, "PCMA"},   {0, "PCMU"},
                          {3, "GSM"},  {98, "iLBC"}, {101, kTelephoneEvent}};
    videoPayloadNames_ = {{125, "H264"}, {115, "H263-1998"}, {34, "H263"}};
    clearNegotiatedLocked();
    renewKeysLocked();
}

Sdp::~Sdp() = default;

// ---- codec lists and settings

bool Sdp::addAudioCodec(int payloadType) {
    std::lock_guard lock(mutex_);
    // A payload type missing from the table, or already in the list, is refused and the list stays
    // as it was. The order of adding is the order of the numbers on the offer's m= line, which SDP
    // reads as preference.
    auto row = audioPayloadNames_.find(payloadType);
    if (row == audioPayloadNames_.end()) return false;
    for (const AudioCodec& codec : audioCodecs_) {
        if (codec.defaultPayloadType == payloadType) return false;
    }
    audioCodecs_.push_back(AudioCodec{payloadType, payloadType, row->second});
    return true;
}

// Same rules as addAudioCodec, checked against the video table.
bool Sdp::addVideoCodec(int payloadType) {
    std::lock_guard lock(mutex_);
    auto row = videoPayloadNames_.find(payloadType);
    if (row == videoPayloadNames_.end()) return false;
    for (const VideoCodec& codec : videoCodecs_) {
        if (codec.defaultPayloadType == payloadType) return false;
    }
    VideoCodec codec;
    codec.payloadType = payloadType;
    codec.defaultPayloadType = payloadType;
    codec.name = row->second;
    videoCodecs_.push_back(codec);
    return true;
}

void Sdp::clearAudioCodecs() {
    std::lock_guard lock(mutex_);
    audioCodecs_.clear();
}

void Sdp::clearVideoCodecs() {
    std::lock_guard lock(mutex_);
    videoCodecs_.clear();
}

bool Sdp::isAudioCodecListEmpty() const {
    std::lock_guard lock(mutex_);
    return audioCodecs_.empty();
}

bool Sdp::isVideoCodecListEmpty() const {
    std::lock_guard lock(mutex_);
    return videoCodecs_.empty();
}

// Returns a copy, so the caller can walk it without the lock while the list changes.
std::vector<AudioCodec> Sdp::audioCodecs() const {
    std::lock_guard lock(mutex_);
    return audioCodecs_;
}

std::vector<VideoCodec> Sdp::videoCodecs() const {
    std::lock_guard lock(mutex_);
    return videoCodecs_;
}

void Sdp::setSrtpPolicy(int policy) {
    std::lock_guard lock(mutex_);
    srtpPolicy_ = policy;
}

int Sdp::srtpPolicy() const {
    std::lock_guard lock(mutex_);
    return srtpPolicy_;
}

void Sdp::setVideoResolution(int resolutionCode) {
    std::lock_guard lock(mutex_);
    videoResolution_ = resolutionCode;
    // The chosen resolution also stands as the negotiated size until a match with picture
    // parameters replaces it, so calling this after a match discards the matched size.
    negotiatedPictureSize_ = resolutionCode;
}

int Sdp::videoResolution() const {
    std::lock_guard lock(mutex_);
    return videoResolution_;
}

int Sdp::negotiatedPictureSize() const {
    std::lock_guard lock(mutex_);
    return negotiatedPictureSize_;
}

// ---- ports and addresses

#define HALVERO_SDP_PROPERTY(Type, setter, getter, field) \
    void Sdp::setter(Type value) {                        \
        std::lock_guard lock(mutex_);                     \
        field = value;                                    \
    }                                                     \
    Type Sdp::getter() const {                            \
        std::lock_guard lock(mutex_);                     \
        return field;                                     \
    }

// Each call locks for one field, so an audio and a video port read in two calls may stem from
// different moments. Values are stored unchecked. A public port below 1 means none is known, and
// the writers then use the local port.
HALVERO_SDP_PROPERTY(int, setLocalAudioPort, localAudioPort, localAudioPort_)
HALVERO_SDP_PROPERTY(int, setLocalVideoPort, localVideoPort, localVideoPort_)
HALVERO_SDP_PROPERTY(int, setAudioBasePort, audioBasePort, audioBasePort_)
HALVERO_SDP_PROPERTY(int, setVideoBasePort, videoBasePort, videoBasePort_)
HALVERO_SDP_PROPERTY(int, setAudioPortWindow, audioPortWindow, audioPortWindow_)
HALVERO_SDP_PROPERTY(int, setVideoPortWindow, videoPortWindow, videoPortWindow_)
HALVERO_SDP_PROPERTY(int, setPublicAudioPort, publicAudioPort, publicAudioPort_)
HALVERO_SDP_PROPERTY(int, setPublicVideoPort, publicVideoPort, publicVideoPort_)
#undef HALVERO_SDP_PROPERTY

void Sdp::setPublicAddress(const std::string& address) {
    // An empty address makes the writers fall back to the local one.
    std::lock_guard lock(mutex_);
    publicAddress_ = address;
}

std::string Sdp::publicAddress() const {
    std::lock_guard lock(mutex_);
    return publicAddress_;
}

void Sdp::setLocalAddress(const std::string& address) {
    std::lock_guard lock(mutex_);
    localAddress_ = address;
}

std::string Sdp::localAddress() const {
    std::lock_guard lock(mutex_);
    return localAddress_;
}

// ---- writers

void Sdp::createOffer(std::string& text, bool offerTelephoneEvents) {
    writeDescription(text, offerTelephoneEvents, Kind::Offer);
}

void Sdp::createAnswer(std::string& text, bool offerTelephoneEvents) {
    writeDescription(text, offerTelephoneEvents, Kind::Answer);
}

// Goes through the answer writer, so it names the one settled codec instead of the configured
// list.
void Sdp::createHoldOffer(std::string& text, bool offerTelephoneEvents) {
    writeDescription(text, offerTelephoneEvents, Kind::Hold);
}

// Lists the codecs as createOffer does, but takes RTP/SAVP or RTP/AVP from what was accepted
// earlier rather than from the policy.
void Sdp::createReoffer(std::string& text, bool offerTelephoneEvents) {
    writeDescription(text, offerTelephoneEvents, Kind::Reoffer);
}

void Sdp::writeDescription(std::string& text, bool offerTelephoneEvents, Kind kind) {
    std::lock_guard lock(mutex_);
    const bool offering = kind == Kind::Offer || kind == Kind::Reoffer;
    // With nothing to offer, text keeps its old content and the origin version does not rise.
    if (offering && audioCodecs_.empty() && videoCodecs_.empty()) return;
    // Built apart and moved in at the end: the description replaces what text held, it is not
    // appended.
    std::string out;
    out.reserve(1024);
    writeHead(out, kind == Kind::Hold);
    if (offering) {
        writeOfferMedia(out, offerTelephoneEvents, kind == Kind::Reoffer);
    } else {
        writeAnswerMedia(out, offerTelephoneEvents, kind == Kind::Hold);
    }
    text = std::move(out);
}

std::string Sdp::mediaAddressLocked() const {
    // The address seen from outside wins, since the peer has to reach us there.
    return publicAddress_.empty() ? localAddress_ : publicAddress_;
}

void Sdp::writeHead(std::string& text, bool hold) {
    // RFC 3264: one session id for the call, a version that rises with each description.
    if (!originSet_) {
        // With a clock reading 5000 both times, the first description carries "5000 5000" and the
        // next "5000 5001".
        originVersion_ = sources_.millisecondClock();
        originSessionId_ = sources_.millisecondClock();
        originSet_ = true;
    } else {
        ++originVersion_;
    }
    const std::string address = mediaAddressLocked();
    text += "v=0";
    text += kEol;
    text += "o=- " + std::to_string(originSessionId_) + " " + std::to_string(originVersion_) +
            " IN IP4 " + address + kEol;
    text += std::string("s=") + kSessionName + kEol;
    text += "c=IN IP4 " + (hold ? std::string("0.0.0.0") : address) + kEol;
    text += "t=0 0";
    text += kEol;
}

void Sdp::writeOfferMedia(std::string& text, bool offerTelephoneEvents, bool reoffer) const {
    const std::string& teName = audioPayloadNames_.at(kTelephoneEventPayloadType);
    // A first offer follows the policy. A re-offer stays with the profile in use, which is secure
    // exactly when a suite was accepted.
    const bool audioSecure = reoffer ? audioCrypto_.acceptedSuite != 0 : srtpPolicy_ != kSrtpOff;
    const bool videoSecure = reoffer ? videoCrypto_.acceptedSuite != 0 : srtpPolicy_ != kSrtpOff;
    const int audioPort = publicAudioPort_ >= 1 ? publicAudioPort_ : localAudioPort_;
    const int videoPort = publicVideoPort_ >= 1 ? publicVideoPort_ : localVideoPort_;

    // Used by both loops over the audio codecs below, so a number left off the m= line gets no
    // rtpmap either.
    auto offered = [&](const AudioCodec& codec) { return offerTelephoneEvents || codec.name != teName; };
    // Each suite has a key of its own under a fixed tag. Whichever suite is accepted later,
    // localKeyFor finds the key that was sent with it. The optional policy writes the same two
    // lines and adds a marker.
    auto writeCrypto = [&](const MediaCrypto& crypto) {
        if (srtpPolicy_ == kSrtpOff) return;
        text += std::string("a=crypto:1 ") + kSuite80 + " inline:" + crypto.localKey80 + kEol;
        text += std::string("a=crypto:2 ") + kSuite32 + " inline:" + crypto.localKey32 + kEol;
        if (srtpPolicy_ == kSrtpOptional) {
            text += "a=encryption:optional";
            text += kEol;
        }
    };

    text += "m=audio " + std::to_string(audioPort) + (audioSecure ? " RTP/SAVP" : " RTP/AVP");
    for (const AudioCodec& codec : audioCodecs_) {
        if (offered(codec)) text += " " + std::to_string(codec.defaultPayloadType);
    }
    text += kEol;
    // Noted before the filter and tested after the loop: the event range is written only when the
    // list holds telephone-event, so it does not describe a number missing from the m= line.
    bool listsTelephoneEvent = false;
    for (const AudioCodec& codec : audioCodecs_) {
        if (codec.name == kTelephoneEvent) listsTelephoneEvent = true;
        if (!offered(codec)) continue;
        text += "a=rtpmap:" + std::to_string(codec.defaultPayloadType) + " " + codec.name + "/8000" + kEol;
        if (equalsIgnoringCase(codec.name, "G729")) text += kG729Format;
    }
    text += "a=ptime:20";
    text += kEol;
    if (offerTelephoneEvents && listsTelephoneEvent) {
        // Offers use our own default number, even if the peer chose another in an earlier match.
        // Events 0-15 are the digits 0 to 9, *, # and A to D.
        text += "a=fmtp:" + std::to_string(telephoneEvent_.defaultPayloadType) + " 0-15" + kEol;
    }
    writeCrypto(audioCrypto_);

    // Without video codecs the offer has an audio section alone.
    if (videoCodecs_.empty()) return;
    text += "m=video " + std::to_string(videoPort) + (videoSecure ? " RTP/SAVP" : " RTP/AVP");
    for (const VideoCodec& codec : videoCodecs_) text += " " + std::to_string(codec.defaultPayloadType);
    text += kEol;
    // Resolution code 1 asks for QCIF; every other code is offered as CIF.
    const int pictureSize = videoResolution_ == 1 ? kPictureQcif : kPictureCif;
    for (const VideoCodec& codec : videoCodecs_) {
        // H.264 is offered in packetization mode 1; an answer may have to use mode 0 instead.
        appendVideoFormatLine(text, codec, codec.defaultPayloadType, pictureSize, videoResolution_, 1);
    }
    for (const VideoCodec& codec : videoCodecs_) {
        text += "a=rtpmap:" + std::to_string(codec.defaultPayloadType) + " " + codec.name + "/90000" + kEol;
    }
    writeCrypto(videoCrypto_);
}

void Sdp::writeAnswerMedia(std::string& text, bool offerTelephoneEvents, bool hold) const {
    // Unlike an offer, this names one format per stream, under the number the peer gave it,
    // because the match methods store that number in payloadType.
    const int audioPort = publicAudioPort_ >= 1 ? publicAudioPort_ : localAudioPort_;
    const int videoPort = publicVideoPort_ >= 1 ? publicVideoPort_ : localVideoPort_;

    auto writeCrypto = [&](const MediaCrypto& crypto) {
        // RFC 4568: the answer carries the tag of the offered line it accepts.
        const std::string tag = std::to_string(crypto.acceptedTag);
        // With no suite accepted (0) neither branch applies and the section has no crypto line, in
        // step with the RTP/AVP profile chosen below.
        if (crypto.acceptedSuite == rtp::StreamFlow::kSuiteAesCm128HmacSha1_80) {
            text += "a=crypto:" + tag + " " + kSuite80 + " inline:" + crypto.localKey80 + kEol;
        } else if (crypto.acceptedSuite == rtp::StreamFlow::kSuiteAesCm128HmacSha1_32) {
            text += "a=crypto:" + tag + " " + kSuite32 + " inline:" + crypto.localKey32 + kEol;
        }
    };

    const std::string audioNumber = std::to_string(currentAudio_.payloadType);
    text += "m=audio " + std::to_string(audioPort) +
            (audioCrypto_.acceptedSuite != 0 ? " RTP/SAVP " : " RTP/AVP ") + audioNumber;
    if (offerTelephoneEvents) text += " " + std::to_string(telephoneEvent_.payloadType);
    text += kEol;
    text += "a=rtpmap:" + audioNumber + " " + currentAudio_.name + "/8000" + kEol;
    // The two ptime branches exclude each other, so the line appears at most once: before the
    // G.729 line in a hold offer, after it in an answer.
    if (hold) {
        text += "a=ptime:20";
        text += kEol;
    }
    if (equalsIgnoringCase(currentAudio_.name, "G729")) text += kG729Format;
    if (!hold && !equalsIgnoringCase(currentAudio_.name, kTelephoneEvent)) {
        text += "a=ptime:20";
        text += kEol;
    }
    if (offerTelephoneEvents) {
        const std::string number = std::to_string(telephoneEvent_.payloadType);
        text += "a=rtpmap:" + number + " " + kTelephoneEvent + "/8000" + kEol;
        text += "a=fmtp:" + number + " 0-15" + kEol;
    }
    writeCrypto(audioCrypto_);

    if (!videoNegotiated_) return;
    const std::string videoNumber = std::to_string(currentVideo_.payloadType);
    text += "m=video " + std::to_string(videoPort) +
            (videoCrypto_.acceptedSuite != 0 ? " RTP/SAVP " : " RTP/AVP ") + videoNumber + kEol;
    // Any negotiated size other than QCIF is written as CIF.
    appendVideoFormatLine(text, currentVideo_, currentVideo_.payloadType,
                          negotiatedPictureSize_ == kPictureQcif ? kPictureQcif : kPictureCif,
                          videoResolution_, packetizationModeLocked());
    text += "a=rtpmap:" + videoNumber + " " + currentVideo_.name + "/90000" + kEol;
    writeCrypto(videoCrypto_);
}

// ---- matching

bool Sdp::matchTelephoneEvent(const AudioCodec& received, int& payloadType) {
    std::lock_guard lock(mutex_);
    // Going back to the default first means a miss also undoes an earlier match. The payloadType
    // argument is written on a match alone.
    telephoneEvent_.payloadType = telephoneEvent_.defaultPayloadType;
    if (received.name != kTelephoneEvent) return false;
    telephoneEvent_.payloadType = received.payloadType;
    payloadType = received.payloadType;
    return true;
}

bool Sdp::matchAudioCodecByName(const AudioCodec& received) {
    std::lock_guard lock(mutex_);
    // A miss leaves the name of an earlier match in place but puts its number back to the default.
    currentAudio_.payloadType = currentAudio_.defaultPayloadType;
    // Events are never the call's voice codec, whatever their letter case.
    if (equalsIgnoringCase(received.name, kTelephoneEvent)) return false;
    for (const AudioCodec& codec : audioCodecs_) {
        if (!codec.name.empty() && equalsIgnoringCase(codec.name, received.name)) {
            // Keeps the peer's number and spelling next to our default number. If the peer lists
            // iLBC as 97 and ours is 98, the answer is written with 97 and 98 stays as the
            // default.
            currentAudio_ = AudioCodec{received.payloadType, codec.defaultPayloadType, received.name};
            return true;
        }
    }
    return false;
}

bool Sdp::matchAudioCodecByPayload(const AudioCodec& received) {
    std::lock_guard lock(mutex_);
    currentAudio_.payloadType = currentAudio_.defaultPayloadType;
    // Compares numbers alone, so the peer need not have sent a name; the name comes from our
    // table. Event entries are skipped here too, as they are no voice codec.
    for (const AudioCodec& codec : audioCodecs_) {
        if (codec.defaultPayloadType == received.payloadType && codec.name != kTelephoneEvent) {
            currentAudio_ = AudioCodec{received.payloadType, codec.defaultPayloadType,
                                       audioNameOf(received.payloadType)};
            return true;
        }
    }
    return false;
}

bool Sdp::matchVideoCodecByName(const VideoCodec& received) {
    std::lock_guard lock(mutex_);
    // Cleared before the search, so a miss leaves the call without video even if an earlier match
    // had succeeded.
    videoNegotiated_ = false;
    currentVideo_.payloadType = currentVideo_.defaultPayloadType;
    for (const VideoCodec& codec : videoCodecs_) {
        if (!codec.name.empty() && equalsIgnoringCase(codec.name, received.name)) {
            // Starts from the received format to keep its parameters, from which
            // packetizationModeLocked later reads the H.264 mode.
            VideoCodec chosen = received;
            chosen.defaultPayloadType = codec.defaultPayloadType;
            currentVideo_ = chosen;
            videoNegotiated_ = true;
            applyPictureSizeLocked(received);
            return true;
        }
    }
    return false;
}

bool Sdp::matchVideoCodecByPayload(const VideoCodec& received) {
    std::lock_guard lock(mutex_);
    videoNegotiated_ = false;
    currentVideo_.payloadType = currentVideo_.defaultPayloadType;
    for (const VideoCodec& codec : videoCodecs_) {
        if (codec.defaultPayloadType == received.payloadType) {
            VideoCodec chosen = received;
            chosen.defaultPayloadType = codec.defaultPayloadType;
            chosen.name = videoNameOf(received.payloadType);
            currentVideo_ = chosen;
            videoNegotiated_ = true;
            // Passes chosen rather than received, because the H.264 test inside goes by name and
            // the name has just been filled in from our table.
            applyPictureSizeLocked(chosen);
            return true;
        }
    }
    return false;
}

// Our resolution is the wish and the peer's parameters decide: with code 2, "QCIF=2" does not name
// CIF, so the size becomes QCIF. Without parameters, for H.264, or with a code other than 1 and 2,
// the size stays as it was.
void Sdp::applyPictureSizeLocked(const VideoCodec& received) {
    if (received.formatParameters.empty() || isH264(received.name)) return;
    if (videoResolution_ == 1) {
        negotiatedPictureSize_ = namesPictureFormat(received.formatParameters, "QCIF") ? kPictureQcif : kPictureCif;
    } else if (videoResolution_ == 2) {
        negotiatedPictureSize_ = namesPictureFormat(received.formatParameters, "CIF") ? kPictureCif : kPictureQcif;
    }
}

// Returns 0 when the parameter is absent, the default in RFC 6184, and -1 when its value cannot be
// parsed. The first occurrence decides. In "profile-level-id=42e01f; packetization-mode=1" the
// first item has another name, the second is trimmed and gives 1.
int Sdp::h264PacketizationMode(const std::string& formatParameters) {
    std::string_view rest = formatParameters;
    while (!rest.empty()) {
        const std::size_t end = rest.find(';');
        std::string_view item = sdp_text::trimBlanks(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const std::size_t equals = item.find('=');
        if (equals == std::string_view::npos) continue;
        if (!equalsIgnoringCase(sdp_text::trimBlanks(item.substr(0, equals)), "packetization-mode")) continue;
        const auto mode = sdp_text::parseDecimal(sdp_text::trimBlanks(item.substr(equals + 1)), 255);
        return mode ? static_cast<int>(*mode) : -1;
    }
    return 0;
}

// Drops H.264 formats in a mode we do not send, then moves those in mode 1 ahead of those in mode
// 0. H.264 mode 0, H263, H.264 mode 1 becomes H.264 mode 1, H263, H.264 mode 0, so a caller trying
// them in order meets mode 1 first.
std::vector<VideoCodec> Sdp::orderVideoFormats(std::vector<VideoCodec> received) {
    std::vector<VideoCodec> sendable;
    sendable.reserve(received.size());
    for (VideoCodec& format : received) {
        // Other codecs have no such mode; giving them 0 lets them through the test below. The mode
        // is read before the format is moved away.
        const int mode = isH264(format.name) ? h264PacketizationMode(format.formatParameters) : 0;
        if (mode == 0 || mode == 1) sendable.push_back(std::move(format));
    }
    // The H.264 formats keep the slots they had among the others.
    std::vector<std::size_t> slots;
    std::vector<VideoCodec> h264;
    for (std::size_t i = 0; i < sendable.size(); ++i) {
        if (!isH264(sendable[i].name)) continue;
        slots.push_back(i);
        h264.push_back(sendable[i]);
    }
    // The stable partition keeps the peer's order of preference among formats of the same mode.
    std::stable_partition(h264.begin(), h264.end(),
                          [](const VideoCodec& format) { return h264PacketizationMode(format.formatParameters) == 1; });
    // slots and h264 were filled in step, so they have equal length and index k fits both.
    for (std::size_t k = 0; k < slots.size(); ++k) sendable[slots[k]] = std::move(h264[k]);
    return sendable;
}

int Sdp::packetizationModeLocked() const {
    // The mode means nothing for other codecs, nor for the empty name that stands before any video
    // match; both report 1.
    if (!isH264(currentVideo_.name)) return 1;
    // An H.264 format that states no mode counts as 0, and the answer repeats that.
    return h264PacketizationMode(currentVideo_.formatParameters) == 0 ? 0 : 1;
}

int Sdp::videoPacketizationMode() const {
    std::lock_guard lock(mutex_);
    return packetizationModeLocked();
}

// Takes everything under one lock, so codecs, suites and keys in the copy belong together. Our own
// keys, the ports and the origin version are not part of it.
Sdp::Negotiated Sdp::negotiated() const {
    std::lock_guard lock(mutex_);
    // Filled by position: the order here must follow the fields of Negotiated, and swapping two
    // neighbours of one type would still compile.
    return Negotiated{telephoneEvent_,          currentAudio_,           currentVideo_,
                      videoNegotiated_,         negotiatedPictureSize_,  audioCrypto_.acceptedSuite,
                      audioCrypto_.acceptedTag, audioCrypto_.peerKey,    videoCrypto_.acceptedSuite,
                      videoCrypto_.acceptedTag, videoCrypto_.peerKey};
}

// The counterpart of negotiated(); a field added there has to be restored here as well. Our local
// keys are left alone, so a copy taken before reset() would be paired with keys drawn after it.
void Sdp::restoreNegotiated(const Negotiated& saved) {
    std::lock_guard lock(mutex_);
    telephoneEvent_ = saved.telephoneEvent;
    currentAudio_ = saved.audio;
    currentVideo_ = saved.video;
    videoNegotiated_ = saved.videoNegotiated;
    negotiatedPictureSize_ = saved.pictureSize;
    audioCrypto_.acceptedSuite = saved.audioSuite;
    audioCrypto_.acceptedTag = saved.audioTag;
    audioCrypto_.peerKey = saved.audioPeerKey;
    videoCrypto_.acceptedSuite = saved.videoSuite;
    videoCrypto_.acceptedTag = saved.videoTag;
    videoCrypto_.peerKey = saved.videoPeerKey;
}

void Sdp::clearVideoNegotiated() {
    std::lock_guard lock(mutex_);
    // Drops the flag alone; currentVideo_ keeps its last value, but answers and hold offers then
    // have no video section.
    videoNegotiated_ = false;
}

// Takes no lock, because matchAudioCodecByPayload calls it with the mutex held. The table is
// filled in the constructor and not changed afterwards. An unknown number gives an empty name.
std::string Sdp::audioNameOf(int payloadType) const {
    auto row = audioPayloadNames_.find(payloadType);
    return row == audioPayloadNames_.end() ? std::string() : row->second;
}

std::string Sdp::videoNameOf(int payloadType) const {
    auto row = videoPayloadNames_.find(payloadType);
    return row == videoPayloadNames_.end() ? std::string() : row->second;
}

// ---- negotiated state

AudioCodec Sdp::currentAudioCodec() const {
    std::lock_guard lock(mutex_);
    return currentAudio_;
}

VideoCodec Sdp::currentVideoCodec() const {
    std::lock_guard lock(mutex_);
    return currentVideo_;
}

int Sdp::telephoneEventPayloadType() const {
    std::lock_guard lock(mutex_);
    return telephoneEvent_.payloadType;
}

bool Sdp::isVideoNegotiated() const {
    std::lock_guard lock(mutex_);
    return videoNegotiated_;
}

// Suite, key and tag change under one lock, so no writer sees a new suite with an old tag. A suite
// other than 0 turns later answers and re-offers to RTP/SAVP.
void Sdp::acceptAudioCrypto(int suite, const std::string& peerKey, int tag) {
    std::lock_guard lock(mutex_);
    audioCrypto_.acceptedSuite = suite;
    audioCrypto_.peerKey = peerKey;
    audioCrypto_.acceptedTag = tag;
}

void Sdp::acceptVideoCrypto(int suite, const std::string& peerKey, int tag) {
    std::lock_guard lock(mutex_);
    videoCrypto_.acceptedSuite = suite;
    videoCrypto_.peerKey = peerKey;
    videoCrypto_.acceptedTag = tag;
}

int Sdp::acceptedAudioSuite() const {
    std::lock_guard lock(mutex_);
    return audioCrypto_.acceptedSuite;
}

int Sdp::acceptedVideoSuite() const {
    std::lock_guard lock(mutex_);
    return videoCrypto_.acceptedSuite;
}

std::string Sdp::peerAudioKey() const {
    std::lock_guard lock(mutex_);
    return audioCrypto_.peerKey;
}

std::string Sdp::peerVideoKey() const {
    std::lock_guard lock(mutex_);
    return videoCrypto_.peerKey;
}

// The key has to be the one written on the crypto line of the accepted suite, or the peer could
// not decrypt our media. An empty result means no known suite was accepted.
std::string Sdp::localKeyFor(const MediaCrypto& crypto) {
    if (crypto.acceptedSuite == rtp::StreamFlow::kSuiteAesCm128HmacSha1_80) return crypto.localKey80;
    if (crypto.acceptedSuite == rtp::StreamFlow::kSuiteAesCm128HmacSha1_32) return crypto.localKey32;
    return {};
}

std::string Sdp::localAudioKey() const {
    std::lock_guard lock(mutex_);
    return localKeyFor(audioCrypto_);
}

std::string Sdp::localVideoKey() const {
    std::lock_guard lock(mutex_);
    return localKeyFor(videoCrypto_);
}

// ---- ports and lifecycle

void Sdp::advancePorts() {
    std::lock_guard lock(mutex_);
    advancePortsLocked();
}

void Sdp::advancePortsLocked() {
    // Wrap before the next port would leave the window: the window's last port pair is
    // the next line's base.
    auto rotate = [](int& port, int base, int window) {
        // A window of 2 or less has room for a single pair, so the port stays at the base.
        if (window <= 2) {
            port = base;
            return;
        }
        // With base 10000 and window 10, port 10006 moves to 10008; from 10008 the sum reaches the
        // window, so it returns to the base and steps to 10002. A port below the base, as after
        // the base was raised, restarts the same way.
        if (port + 2 - base >= window || port < base) port = base;
        port += 2;
    };
    rotate(localAudioPort_, audioBasePort_, audioPortWindow_);
    rotate(localVideoPort_, videoBasePort_, videoPortWindow_);
    // The public ports were mapped to the old local ones; at 0 the writers use the local ports
    // until new ones are set.
    publicAudioPort_ = 0;
    publicVideoPort_ = 0;
}

void Sdp::clearNegotiated() {
    std::lock_guard lock(mutex_);
    clearNegotiatedLocked();
}

// Clears the codecs and sets the event format back to its default number. The video flag, picture
// size and accepted crypto stay; reset() clears those itself.
void Sdp::clearNegotiatedLocked() {
    currentAudio_.name.clear();
    currentAudio_.payloadType = 0;
    currentAudio_.defaultPayloadType = 0;
    currentVideo_.name.clear();
    currentVideo_.payloadType = 0;
    currentVideo_.defaultPayloadType = 0;
    telephoneEvent_ = AudioCodec{kTelephoneEventPayloadType, kTelephoneEventPayloadType, kTelephoneEvent};
}

// Four separate draws, so each stream and suite has its own key. Keys must not be renewed between
// sending a description and starting its media, because localKeyFor would then return one the peer
// never received.
void Sdp::renewKeysLocked() {
    audioCrypto_.localKey80 = sources_.masterKey();
    audioCrypto_.localKey32 = sources_.masterKey();
    videoCrypto_.localKey80 = sources_.masterKey();
    videoCrypto_.localKey32 = sources_.masterKey();
}

// Codec lists, SRTP policy, resolution and local address outlive the reset, as they are settings
// and not results of a negotiation.
void Sdp::reset() {
    std::lock_guard lock(mutex_);
    advancePortsLocked();
    clearNegotiatedLocked();
    videoNegotiated_ = false;
    publicAddress_.clear();
    negotiatedPictureSize_ = videoResolution_;
    for (MediaCrypto* crypto : {&audioCrypto_, &videoCrypto_}) {
        // Suite 0 stands for none accepted, which makes answers plain RTP until an accept method
        // is called again.
        crypto->acceptedSuite = 0;
        crypto->acceptedTag = 1;
        crypto->peerKey.clear();
    }
    renewKeysLocked();
    // Makes the next description draw a new session id and version instead of counting the old
    // version up.
    originSet_ = false;
}

}  // namespace halvero::sip
