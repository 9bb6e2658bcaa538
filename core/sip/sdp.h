// The session-description side of one call line: its enabled codecs, payload tables,
// RTP ports and addresses, SRTP policy with local SDES keys, and the outcome of the last
// negotiation. Writes the four descriptions the user agent sends (offer, answer, hold,
// re-offer) and chooses codecs from a received description.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/sip/audio_codec.h"
#include "core/sip/video_codec.h"

namespace halvero::sip {

// SRTP policy of a line.
enum SrtpPolicy : int {
    kSrtpOff = 0,       // plain RTP
    kSrtpRequired = 1,  // SRTP offered; a description without a usable key is refused
    kSrtpOptional = 2,  // SRTP offered as optional
};

// Where a line's description gets its o= numbers and its local SDES keys from; tests
// inject fixed sources so descriptions can be compared byte for byte.
struct SdpSources {
    std::function<std::uint32_t()> millisecondClock;  // default: the monotonic clock in ms
    std::function<std::string()> masterKey;           // default: StreamFlow::generateMasterKey
};

// Thread: every operation takes the object's own lock for its duration, so the settings
// operations of the host (codec lists, policy, resolution) never overlap a writer or a
// match running on the core thread, and a description is built from one state.
class Sdp {
public:
    static constexpr int kTelephoneEventPayloadType = 101;
    static constexpr int kDefaultPortWindow = 200;
    static constexpr int kPictureQcif = 1;
    static constexpr int kPictureCif = 2;

    explicit Sdp(SdpSources sources = {});
    virtual ~Sdp();
    Sdp(const Sdp&) = delete;
    Sdp& operator=(const Sdp&) = delete;

    // Codec lists. A number the payload table does not know, or one already listed, is
    // refused (false).
    bool addAudioCodec(int payloadType);
    bool addVideoCodec(int payloadType);
    void clearAudioCodecs();
    void clearVideoCodecs();
    bool isAudioCodecListEmpty() const;
    bool isVideoCodecListEmpty() const;
    std::vector<AudioCodec> audioCodecs() const;
    std::vector<VideoCodec> videoCodecs() const;

    void setSrtpPolicy(int policy);
    int srtpPolicy() const;
    // Also sets the negotiated picture size to the code.
    void setVideoResolution(int resolutionCode);
    int videoResolution() const;
    int negotiatedPictureSize() const;  // 1 QCIF, 2 CIF after an H.263 match, else the code

    // Ports (RTP even, RTCP the next odd one) and addresses, laid out by the port plan.
    void setLocalAudioPort(int port);
    int localAudioPort() const;
    void setLocalVideoPort(int port);
    int localVideoPort() const;
    void setAudioBasePort(int port);
    int audioBasePort() const;
    void setVideoBasePort(int port);
    int videoBasePort() const;
    void setAudioPortWindow(int ports);
    int audioPortWindow() const;
    void setVideoPortWindow(int ports);
    int videoPortWindow() const;
    void setPublicAudioPort(int port);  // STUN-mapped, 0 when none
    int publicAudioPort() const;
    void setPublicVideoPort(int port);
    int publicVideoPort() const;
    void setPublicAddress(const std::string& address);  // STUN-mapped, empty when none
    std::string publicAddress() const;
    void setLocalAddress(const std::string& address);  // dotted IPv4
    std::string localAddress() const;

    // Writers. offerTelephoneEvents is true exactly when DTMF goes as RFC 2833 events.
    // An offer or re-offer with both codec lists empty leaves the text unchanged.
    void createOffer(std::string& text, bool offerTelephoneEvents);
    void createAnswer(std::string& text, bool offerTelephoneEvents);
    void createHoldOffer(std::string& text, bool offerTelephoneEvents);
    void createReoffer(std::string& text, bool offerTelephoneEvents);

    // Matching of one received format; the line record offers them in the peer's order.
    bool matchTelephoneEvent(const AudioCodec& received, int& payloadType);
    bool matchAudioCodecByName(const AudioCodec& received);
    bool matchAudioCodecByPayload(const AudioCodec& received);
    bool matchVideoCodecByName(const VideoCodec& received);
    bool matchVideoCodecByPayload(const VideoCodec& received);
    // The received description has no usable video: no video in the next answer.
    void clearVideoNegotiated();
    // The received video formats in the order to try them: the peer's order, except that
    // among its H.264 formats those in the packetization mode we prefer to send (1) come
    // first, and H.264 formats in a mode we cannot send (interleaved) are left out.
    static std::vector<VideoCodec> orderVideoFormats(std::vector<VideoCodec> received);
    // RFC 6184 packetization-mode of an H.264 format's parameters: 0 when not given, -1
    // when its value is no number.
    static int h264PacketizationMode(const std::string& formatParameters);

    // Negotiated state.
    AudioCodec currentAudioCodec() const;
    VideoCodec currentVideoCodec() const;
    int telephoneEventPayloadType() const;  // the peer's number once learnt, else 101
    bool isVideoNegotiated() const;
    // The packetization mode the negotiated H.264 format asks for, which both directions
    // use (0: single NAL units only, 1: also STAP-A and FU-A); 1 for other codecs.
    int videoPacketizationMode() const;

    // SRTP, kept per media line. Accepting a peer key sets the suite, the key and the tag
    // of the peer's "a=crypto" line that the answer echoes.
    void acceptAudioCrypto(int suite, const std::string& peerKey, int tag);
    void acceptVideoCrypto(int suite, const std::string& peerKey, int tag);
    int acceptedAudioSuite() const;
    int acceptedVideoSuite() const;
    std::string peerAudioKey() const;
    std::string peerVideoKey() const;
    std::string localAudioKey() const;  // for the accepted audio suite, empty without one
    std::string localVideoKey() const;

    // What a received description changes of the negotiation, so a description that
    // turns out unusable halfway through its reading can be undone.
    struct Negotiated {
        AudioCodec telephoneEvent;
        AudioCodec audio;
        VideoCodec video;
        bool videoNegotiated = false;
        int pictureSize = 1;
        int audioSuite = 0;
        int audioTag = 1;
        std::string audioPeerKey;
        int videoSuite = 0;
        int videoTag = 1;
        std::string videoPeerKey;
    };
    Negotiated negotiated() const;
    void restoreNegotiated(const Negotiated& saved);

    // Port rotation inside each window; public ports cleared.
    void advancePorts();
    void clearNegotiated();
    // After a call: ports moved on, negotiation and public mapping cleared, new local keys,
    // a new o= session id for the next call.
    void reset();

private:
    struct MediaCrypto {
        int acceptedSuite = 0;
        int acceptedTag = 1;
        std::string peerKey;
        std::string localKey80;  // local key offered for AES_CM_128_HMAC_SHA1_80
        std::string localKey32;  // local key offered for AES_CM_128_HMAC_SHA1_32
    };
    enum class Kind { Offer, Reoffer, Answer, Hold };

    void writeDescription(std::string& text, bool offerTelephoneEvents, Kind kind);
    void writeHead(std::string& text, bool hold);
    void writeOfferMedia(std::string& text, bool offerTelephoneEvents, bool reoffer) const;
    void writeAnswerMedia(std::string& text, bool offerTelephoneEvents, bool hold) const;
    void advancePortsLocked();
    void clearNegotiatedLocked();
    void renewKeysLocked();
    std::string mediaAddressLocked() const;
    static std::string localKeyFor(const MediaCrypto& crypto);
    std::string audioNameOf(int payloadType) const;
    std::string videoNameOf(int payloadType) const;
    void applyPictureSizeLocked(const VideoCodec& received);
    int packetizationModeLocked() const;

    mutable std::mutex mutex_;
    SdpSources sources_;

    std::vector<AudioCodec> audioCodecs_;
    std::vector<VideoCodec> videoCodecs_;
    AudioCodec telephoneEvent_;
    AudioCodec currentAudio_;
    VideoCodec currentVideo_;
    int audioPortWindow_ = kDefaultPortWindow;
    int videoPortWindow_ = kDefaultPortWindow;
    std::map<int, std::string> audioPayloadNames_;
    std::map<int, std::string> videoPayloadNames_;
    int localAudioPort_ = 0;
    int localVideoPort_ = 0;
    std::string localAddress_;
    bool videoNegotiated_ = false;
    int videoBasePort_ = 0;
    int audioBasePort_ = 0;
    int publicAudioPort_ = 0;
    int publicVideoPort_ = 0;
    std::string publicAddress_;
    int srtpPolicy_ = kSrtpOff;
    int videoResolution_ = 1;
    int negotiatedPictureSize_ = 1;
    MediaCrypto audioCrypto_;
    MediaCrypto videoCrypto_;

    // o= line: the session id holds for one call, the version rises with each description.
    bool originSet_ = false;
    std::uint32_t originSessionId_ = 0;
    std::uint32_t originVersion_ = 0;
};

}  // namespace halvero::sip
