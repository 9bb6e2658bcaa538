// One call line of the core: whether it is taken, which call it carries, hold and offer
// flags, the peer's media addresses from the last received description, the ids of its
// media channels, its pre-bound RTP sockets, and its Sdp.
#pragma once

#include <mutex>
#include <string>

#include "core/sip/line_media_services.h"
#include "core/sip/sdp.h"
#include "core/sip/sdp_description.h"

namespace halvero::sip {

// Why a received description could not be taken.
enum class DescriptionFault {
    None,
    Unreadable,  // no session description we can read
    Address,     // no connection address, or none in IPv4 dotted form
    MediaType,   // no audio or video media line (a fax-only T.38 offer, say)
    Format,      // no audio format in common
    Keys,        // SRTP required and no usable key
};

// Thread: used on the core thread and in facade operations under the core lock, and read
// without the core lock by the settings operations and the core thread's DTMF poll. Every
// accessor takes the line mutex (re-entrant) for its own duration; a caller that needs
// several values at once holds mutex() around them. The line calls LineMediaServices with
// the line mutex held.
class DialogSession {
public:
    explicit DialogSession(SdpSources sources = {});
    virtual ~DialogSession();
    DialogSession(const DialogSession&) = delete;
    DialogSession& operator=(const DialogSession&) = delete;

    std::recursive_mutex& mutex() const { return mutex_; }
    Sdp& sdp() { return sdp_; }
    const Sdp& sdp() const { return sdp_; }

    // The facade that opens the line's channels; set once at start-up, not owned.
    void setCore(LineMediaServices* core);

    // Marks the line in use when it is free; false when it was taken already.
    bool take();
    bool isInUse() const;
    bool isLocalHold() const;
    void setLocalHold(bool hold);
    bool isRemoteHold() const;
    void setRemoteHold(bool hold);
    bool isRemoteOfferReceived() const;
    void setRemoteOfferReceived(bool received);
    bool isLocalOfferSent() const;
    void setLocalOfferSent(bool sent);

    // -1 while the line is free; written only while it is in use.
    int getDialogKey() const;
    void setDialogKey(int dialogKey);
    int getSessionId() const;
    void setSessionId(int sessionId);
    int getReferredCallKey() const;
    void setReferredCallKey(int dialogKey);
    int getReferringCallKey() const;
    void setReferringCallKey(int dialogKey);
    int getHoldAnswerState() const;  // 0 none, 1 hold offer sent, 2 hold answered
    void setHoldAnswerState(int state);
    int getOfferCount() const;
    void countOffer();

    bool hasAudioChannel() const;
    bool hasVideoChannel() const;
    int getAudioChannelId() const;  // 0 when none
    int getVideoChannelId() const;
    bool isMediaStarted() const;
    bool hasVideo() const;  // the last received description gave a common video codec

    // Sockets bound for the line (STUN mapping), -1 when none. The line owns a socket
    // until a channel opens over it; the channel's transport closes it from then on.
    void setAudioSockets(int rtpSocket, int rtcpSocket);
    void setVideoSockets(int rtpSocket, int rtcpSocket);
    int audioRtpSocket() const;
    int audioRtcpSocket() const;
    int videoRtpSocket() const;
    int videoRtcpSocket() const;

    std::string remoteAudioAddress() const;
    std::string remoteVideoAddress() const;
    int remoteAudioPort() const;
    int remoteVideoPort() const;

    // True when a channel is open afterwards.
    bool openAudio();
    bool openVideo();
    // stopRecording false keeps the call's recording going across a reopen.
    void closeAudio(bool stopRecording);
    void closeVideo();

    // Reads a received description into the line and chooses codecs and keys; false when
    // it is not acceptable (no address, no audio codec in common, or no usable key while
    // SRTP is required), and the line then keeps what it had negotiated before.
    bool readRemoteSdp(const SdpDescription& description);
    // As readRemoteSdp, then closes the channels whose parameters changed so the facade
    // reopens them; a refused description leaves the channels alone.
    bool applyAnswer(const SdpDescription& description);
    bool applyOffer(const SdpDescription& description);
    // Why the last description read was refused; None after one that was taken.
    DescriptionFault lastFault() const;

    // Back to idle: channels released, sockets closed, Sdp reset (ports move on). The
    // remote addresses and the facade survive.
    void reset();

    // Connection address of the last audio (video) media line: its own c=, else the
    // session's; empty when there is none.
    static std::string audioAddressOf(const SdpDescription& description);
    static std::string videoAddressOf(const SdpDescription& description);
    // The peer puts us on hold: audio address 0.0.0.0, or its audio media (else the
    // session) says "a=sendonly" or "a=inactive".
    static bool isHoldDescription(const SdpDescription& description);

    // SDES: the first usable "a=crypto" of each audio and video media line becomes that
    // media's peer key; false at the first such media line without one.
    bool readCrypto(const SdpDescription& description);

private:
    struct ChannelSnapshot;
    ChannelSnapshot snapshot() const;
    bool apply(const SdpDescription& description);
    DescriptionFault read(const SdpDescription& description);
    void closeSockets(int& rtpSocket, int& rtcpSocket, bool adopted);

    mutable std::recursive_mutex mutex_;
    Sdp sdp_;
    LineMediaServices* core_ = nullptr;

    // All below guarded by mutex_.
    bool inUse_ = false;
    bool localHold_ = false;
    bool remoteHold_ = false;
    bool restartRecording_ = true;
    int audioChannelId_ = 0;
    int videoChannelId_ = 0;
    int remoteAudioPort_ = 0;
    int remoteVideoPort_ = 0;
    int holdAnswerState_ = 0;
    std::string remoteAudioAddress_;
    std::string remoteVideoAddress_;
    bool hasVideo_ = false;
    bool remoteOfferReceived_ = true;
    bool localOfferSent_ = true;
    int dialogKey_ = -1;
    int sessionId_ = -1;
    int referredCallKey_ = -1;
    int referringCallKey_ = -1;
    int audioRtpSocket_ = -1;
    int audioRtcpSocket_ = -1;
    int videoRtpSocket_ = -1;
    int videoRtcpSocket_ = -1;
    int offerCount_ = 0;
    bool mediaStarted_ = false;
    DescriptionFault lastFault_ = DescriptionFault::None;
};

}  // namespace halvero::sip
