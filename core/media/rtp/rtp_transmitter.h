// The transport under an RTP session: sockets, destinations, SRTP on every packet, and
// the wait for incoming data that the poll thread blocks in.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/media/rtp/rtp_ipv4_address.h"
#include "core/media/rtp/rtp_time.h"
#include "core/media/rtp/rtp_transmission_params.h"
#include "core/media/rtp/socket_handle.h"

namespace halvero::rtp {

class StreamFlow;

// One received datagram, already unprotected when the session uses SRTP.
struct RTPRawPacket {
    std::vector<std::uint8_t> data;
    RTPIPv4Address sender;
    std::chrono::steady_clock::time_point receiveTime;
    bool isRTP = true;  // arrived on the RTP socket (else the RTCP one)
};

// Thread: sending may come from any thread; WaitForIncomingData, Poll and GetRawPacket
// come from the session's poll thread (or the caller of RTPSession::Poll) only; AbortWait
// from any thread. Destroy must not run while another thread is inside the transmitter.
class RTPTransmitter {
public:
    virtual ~RTPTransmitter() = default;

    virtual int Init(bool threadSafe) = 0;
    // Takes over two sockets the caller has bound to portBase and portBase + 1. They are
    // closed exactly once: by Destroy, or before this returns when adoption fails.
    virtual int CreateFromSockets(std::size_t maximumPacketSizeBytes, std::uint16_t portBase, SocketHandle rtpSocket,
                                  SocketHandle rtcpSocket, const RTPTransmissionParams* params) = 0;
    virtual int Create(std::size_t maximumPacketSizeBytes, const RTPTransmissionParams* params) = 0;
    virtual void Destroy() = 0;
    // Not owned; null sends and receives plain RTP. Must outlive the transmitter's use.
    virtual void SetStreamFlow(StreamFlow* flow) = 0;

    virtual std::uint16_t GetPortbase() const = 0;
    virtual std::size_t GetHeaderOverhead() const = 0;

    // Blocks until a socket is readable, AbortWait is called or the delay passes.
    virtual int WaitForIncomingData(RTPTime delay, bool* dataAvailable = nullptr) = 0;
    virtual int AbortWait() = 0;
    // Reads every waiting datagram of both sockets into the raw packet queue.
    virtual int Poll() = 0;
    virtual bool NewDataAvailable() = 0;
    virtual std::unique_ptr<RTPRawPacket> GetRawPacket() = 0;

    virtual int SendRTPData(const void* data, std::size_t lengthBytes) = 0;
    virtual int SendRTCPData(const void* data, std::size_t lengthBytes) = 0;

    virtual int AddDestination(const RTPIPv4Address& address) = 0;
    virtual int DeleteDestination(const RTPIPv4Address& address) = 0;
    virtual void ClearDestinations() = 0;
    virtual int SetMaximumPacketSize(std::size_t bytes) = 0;
};

}  // namespace halvero::rtp
