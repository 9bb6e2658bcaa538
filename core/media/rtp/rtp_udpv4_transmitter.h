// RTP and RTCP over a pair of IPv4 UDP sockets (RTCP on the port after RTP), with SRTP
// through a StreamFlow applied to every packet sent and received.
#pragma once

#include <cstdint>
#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "core/media/rtp/rtp_transmitter.h"
#include "core/media/rtp/stream_flow.h"

namespace halvero::rtp {

inline constexpr std::size_t kMaxDatagramBytes = 65535;

// Thread: as RTPTransmitter. The send lock guards the destinations and the protect
// buffer; the receive lock guards the raw packet queue.
class RTPUDPv4Transmitter : public RTPTransmitter {
public:
    RTPUDPv4Transmitter() = default;
    ~RTPUDPv4Transmitter() override;

    int Init(bool threadSafe) override;
    int CreateFromSockets(std::size_t maximumPacketSizeBytes, std::uint16_t portBase, SocketHandle rtpSocket,
                          SocketHandle rtcpSocket, const RTPTransmissionParams* params) override;
    // Binds two new sockets to the port base in the parameters (0: any free even pair).
    int Create(std::size_t maximumPacketSizeBytes, const RTPTransmissionParams* params) override;
    void Destroy() override;
    void SetStreamFlow(StreamFlow* flow) override;

    std::uint16_t GetPortbase() const override;
    std::size_t GetHeaderOverhead() const override { return 28; }  // IPv4 and UDP headers

    int WaitForIncomingData(RTPTime delay, bool* dataAvailable = nullptr) override;
    int AbortWait() override;
    int Poll() override;
    bool NewDataAvailable() override;
    std::unique_ptr<RTPRawPacket> GetRawPacket() override;

    int SendRTPData(const void* data, std::size_t lengthBytes) override;
    int SendRTCPData(const void* data, std::size_t lengthBytes) override;

    int AddDestination(const RTPIPv4Address& address) override;
    int DeleteDestination(const RTPIPv4Address& address) override;
    void ClearDestinations() override;
    int SetMaximumPacketSize(std::size_t bytes) override;

private:
    // Initialised, not yet created, and UDP parameters (the defaults when none given).
    int checkCreatable(const RTPTransmissionParams* params, const RTPUDPv4TransmissionParams& defaults,
                       const RTPUDPv4TransmissionParams*& udp) const;
    int finishCreate(std::size_t maximumPacketSizeBytes, std::uint16_t portBase, SocketHandle rtpSocket,
                     SocketHandle rtcpSocket, const RTPUDPv4TransmissionParams& params);
    int send(const void* data, std::size_t lengthBytes, bool rtp);
    void drain(int socket, bool rtp);

    mutable std::mutex sendMutex_;
    mutable std::mutex receiveMutex_;
    bool initialised_ = false;
    bool created_ = false;
    std::size_t maximumPacketSizeBytes_ = 0;
    std::uint16_t portBase_ = 0;
    SocketHandle rtpSocket_;
    SocketHandle rtcpSocket_;
    SocketHandle abortEvent_;  // eventfd that wakes WaitForIncomingData
    std::atomic<StreamFlow*> flow_{nullptr};
    std::vector<RTPIPv4Address> destinations_;  // guarded by sendMutex_
    // The largest packet plus the SRTP trailer, so protecting in place never overflows.
    std::vector<std::uint8_t> protectBuffer_ =
        std::vector<std::uint8_t>(kMaxDatagramBytes + StreamFlow::kMaxTrailerBytes);  // guarded by sendMutex_
    std::vector<std::uint8_t> receiveBuffer_ = std::vector<std::uint8_t>(kMaxDatagramBytes + 1);  // poll thread only
    std::deque<std::unique_ptr<RTPRawPacket>> rawPackets_;  // guarded by receiveMutex_
};

}  // namespace halvero::rtp
