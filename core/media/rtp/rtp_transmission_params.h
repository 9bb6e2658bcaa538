// Transmission settings handed to a transmitter at creation.
#pragma once

#include <cstdint>

namespace halvero::rtp {

enum class TransmissionProtocol { IPv4UDPProto, UserDefinedProto };

class RTPTransmissionParams {
public:
    virtual ~RTPTransmissionParams() = default;
    TransmissionProtocol GetTransmissionProtocol() const { return protocol_; }

protected:
    explicit RTPTransmissionParams(TransmissionProtocol protocol) : protocol_(protocol) {}

private:
    TransmissionProtocol protocol_;
};

class RTPUDPv4TransmissionParams : public RTPTransmissionParams {
public:
    RTPUDPv4TransmissionParams() : RTPTransmissionParams(TransmissionProtocol::IPv4UDPProto) {}

    // Even RTP port; RTCP uses the next one. 0 lets the transmitter pick a free pair.
    void SetPortbase(std::uint16_t port) { portBase_ = port; }
    std::uint16_t GetPortbase() const { return portBase_; }
    // Local address to bind, host byte order; 0 binds every interface.
    void SetBindIP(std::uint32_t ip) { bindIp_ = ip; }
    std::uint32_t GetBindIP() const { return bindIp_; }

    void SetRTPReceiveBuffer(int bytes) { rtpReceiveBufferBytes_ = bytes; }
    void SetRTPSendBuffer(int bytes) { rtpSendBufferBytes_ = bytes; }
    void SetRTCPReceiveBuffer(int bytes) { rtcpReceiveBufferBytes_ = bytes; }
    void SetRTCPSendBuffer(int bytes) { rtcpSendBufferBytes_ = bytes; }
    int GetRTPReceiveBuffer() const { return rtpReceiveBufferBytes_; }
    int GetRTPSendBuffer() const { return rtpSendBufferBytes_; }
    int GetRTCPReceiveBuffer() const { return rtcpReceiveBufferBytes_; }
    int GetRTCPSendBuffer() const { return rtcpSendBufferBytes_; }

private:
    std::uint16_t portBase_ = 5000;
    std::uint32_t bindIp_ = 0;
    int rtpReceiveBufferBytes_ = 32768;
    int rtpSendBufferBytes_ = 32768;
    int rtcpReceiveBufferBytes_ = 32768;
    int rtcpSendBufferBytes_ = 32768;
};

}  // namespace halvero::rtp
