// What the audio and the video channel share when they open: the checks of the line's
// endpoint, the SRTP flow from the two SDES key texts, and the session on the line's
// pre-bound sockets (or on new ones) with its one destination.
#pragma once

#include <memory>
#include <string>

#include "core/media/rtp/rtp_session_params.h"

namespace halvero::rtp {

class RTPSession;
class StreamFlow;

struct ChannelEndpoint {
    std::string remoteAddress;  // dotted IPv4
    int payloadType = -1;       // 0..127
    int remotePort = 0;         // 1..65535
    int localPort = 0;          // even, 2..65534; RTCP on the next port
    int srtpSuite = 0;          // StreamFlow::kSuite*
    std::string localKey;       // SDES key texts (40 Base64 characters); SRTP only with both
    std::string peerKey;
    // The line's pre-bound sockets (-1: none). The session gets duplicates, so the line's
    // own stay open and the line's whatever the result; the channel closes them once it is
    // open, exactly once.
    int rtpSocket = -1;
    int rtcpSocket = -1;
};

struct ChannelSession {
    std::unique_ptr<StreamFlow> flow;  // null for plain RTP; must outlive the session
    std::unique_ptr<RTPSession> session;
};

// Whether the fields can make a session at all (address not empty, ports and payload
// type in range, local port even).
bool isUsableEndpoint(const ChannelEndpoint& endpoint);

// A created session towards the endpoint, or none (nothing left open) on a bad address,
// a refused key, a failed duplicate or a failed creation. The key texts are wiped.
ChannelSession openChannelSession(ChannelEndpoint& endpoint, const RTPSessionParams& params);

// Clears the key texts so that no copy outlives the opening.
void wipeKeys(ChannelEndpoint& endpoint);

// Closes the line's sockets once the channel that used their duplicates is open.
void closeLineSockets(const ChannelEndpoint& endpoint);

}  // namespace halvero::rtp
