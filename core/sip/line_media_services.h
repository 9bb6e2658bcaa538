// What a call line asks of the core facade: opening and releasing its media channels.
// The facade implements it over its audio and video adapters; tests use a fake.
#pragma once

#include <string>

namespace halvero::sip {

// Everything an audio channel needs from the line. Sockets are -1 when the line has
// none bound (the channel then binds its own); a bound socket passes to the channel.
struct AudioChannelRequest {
    std::string remoteAddress;
    std::string codecName;
    int payloadType = 0;
    int remotePort = 0;
    int localPort = 0;
    int srtpSuite = 0;         // 0 plain RTP, 1 and 2 as StreamFlow numbers them
    std::string localKey;      // SDES key text, empty without SRTP
    std::string peerKey;
    int telephoneEventPayloadType = 101;  // the line's negotiated number for RFC 2833 events
    int rtpSocket = -1;
    int rtcpSocket = -1;
    bool restartRecording = true;
};

struct VideoChannelRequest {
    std::string remoteAddress;
    std::string codecName;
    int payloadType = 0;        // the peer's number: what we send with
    int localPayloadType = -1;  // the number our description gave the codec, -1 when the same
    int packetizationMode = 1;  // H.264: 0 single NAL units only, 1 also STAP-A and FU-A
    int remotePort = 0;
    int localPort = 0;
    int pictureSize = 1;       // 1 QCIF, 2 CIF, else the resolution code
    int srtpSuite = 0;
    std::string localKey;
    std::string peerKey;
    int rtpSocket = -1;
    int rtcpSocket = -1;
};

// Thread: called by DialogSession with its line mutex held, on the core thread or in a
// facade operation that holds the core lock. Implementations must not call back into
// the same line from another thread and wait for it.
class LineMediaServices {
public:
    virtual ~LineMediaServices() = default;

    // The channel id (1 and up), or 0 or less when no channel could be opened. On
    // failure the sockets stay the line's.
    virtual int openAudioChannel(const AudioChannelRequest& request) = 0;
    virtual int openVideoChannel(const VideoChannelRequest& request) = 0;
    // stopRecording true also ends the call's recording.
    virtual void releaseAudioChannel(int channelId, bool stopRecording) = 0;
    // Nothing when the facade has no video adapter.
    virtual void releaseVideoChannel(int channelId) = 0;
};

}  // namespace halvero::sip
