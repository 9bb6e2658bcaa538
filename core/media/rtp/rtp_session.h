// One RTP session: our sending side (SSRC, sequence numbers, timestamps), the table of
// remote sources with their received packets, RTCP reports on the RFC 3550 interval and
// a BYE at the end, over a transmitter that may protect everything with SRTP.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/media/rtp/rtcp_packet.h"
#include "core/media/rtp/rtcp_scheduler.h"
#include "core/media/rtp/rtp_ipv4_address.h"
#include "core/media/rtp/rtp_packet.h"
#include "core/media/rtp/rtp_packet_builder.h"
#include "core/media/rtp/rtp_session_params.h"
#include "core/media/rtp/rtp_source_data.h"
#include "core/media/rtp/rtp_sources.h"
#include "core/media/rtp/rtp_time.h"
#include "core/media/rtp/rtp_transmission_params.h"
#include "core/media/rtp/rtp_transmitter.h"
#include "core/media/rtp/socket_handle.h"

namespace halvero::rtp {

class StreamFlow;

// Thread: creation, Destroy and BYEDestroy on one owning thread, never while another
// thread is inside the session. Sending, the defaults and destinations from any thread
// (serialised by the send lock). With the poll thread (the default) a thread of the
// session reads both sockets and sends RTCP; the source table is shared with it through
// BeginDataAccess/EndDataAccess, which every reader of sources and packets holds.
// The On* hooks run on the poll thread with data access held: they must not call
// BeginDataAccess, Destroy or BYEDestroy. A subclass that overrides them calls Destroy
// (or BYEDestroy) in its own destructor, so the poll thread stops before the subclass
// part is gone.
//
// Received packets are delivered at once, a new source's first packet included (no
// probation): the media channels play and detect DTMF from the first packet on.
class RTPSession {
public:
    RTPSession() = default;
    virtual ~RTPSession();
    RTPSession(const RTPSession&) = delete;
    RTPSession& operator=(const RTPSession&) = delete;

    // flow (may be null) must outlive the session; it protects every packet sent and
    // unprotects every packet received. 0 or a negative error code.
    int Create(const RTPSessionParams& params, StreamFlow* flow, const RTPTransmissionParams* transmissionParams = nullptr,
               TransmissionProtocol protocol = TransmissionProtocol::IPv4UDPProto);
    // The same over two sockets already bound to portBase and portBase + 1; the session
    // owns them from the call on, on every result.
    int CreateFromSockets(const RTPSessionParams& params, std::uint16_t portBase, SocketHandle rtpSocket,
                          SocketHandle rtcpSocket, StreamFlow* flow,
                          const RTPTransmissionParams* transmissionParams = nullptr,
                          TransmissionProtocol protocol = TransmissionProtocol::IPv4UDPProto);
    // Stops the poll thread and closes the sockets, without a BYE.
    void Destroy();
    // Sends an RTCP BYE (with the reason, cut at 255 bytes) and then destroys. The BYE
    // goes out at once, so the wait never reaches maxWait.
    void BYEDestroy(const RTPTime& maxWait, const void* reason, std::size_t reasonLengthBytes);
    bool IsActive() const { return created_.load(); }

    std::uint32_t GetLocalSSRC() const;
    std::uint16_t GetPortbase() const;

    int AddDestination(const RTPIPv4Address& address);
    int DeleteDestination(const RTPIPv4Address& address);
    void ClearDestinations();

    // With the session's defaults.
    int SendPacket(const void* data, std::size_t lengthBytes);
    int SendPacket(const void* data, std::size_t lengthBytes, std::uint8_t payloadType, bool marker,
                   std::uint32_t timestampIncrement);
    // As above; with repeat set the next packet carries the same sequence number again
    // (RFC 2833 repeats its start and end packets under one number).
    int SendPacket(const void* data, std::size_t lengthBytes, std::uint8_t payloadType, bool marker,
                   std::uint32_t timestampIncrement, bool repeat);
    int SetDefaultPayloadType(std::uint8_t payloadType);
    int SetDefaultMark(bool marker);
    int SetDefaultTimestampIncrement(std::uint32_t ticks);
    int IncrementTimestamp(std::uint32_t ticks);
    int IncrementTimestampDefault();
    int SetMaximumPacketSize(std::size_t bytes);

    // Without the poll thread: reads waiting packets and sends RTCP when due.
    int Poll();

    void BeginDataAccess();
    void EndDataAccess();
    bool GotoFirstSource();
    bool GotoNextSource();
    bool GotoFirstSourceWithData();
    bool GotoNextSourceWithData();
    RTPSourceData* GetCurrentSourceInfo();
    RTPSourceData* GetSourceInfo(std::uint32_t ssrc);
    // The oldest packet of the current source, or null; the caller owns it until
    // DeletePacket.
    RTPPacket* GetNextPacket();
    void DeletePacket(RTPPacket* packet);

    // Blocks until an RTP packet has been added to the source table since the caller saw
    // arrival count seenArrivals, the timeout passes, or AbortPacketWait was called;
    // returns the arrival count now (pass it to the next call). Lets a reader sleep
    // instead of spinning over the sources. Any thread; no data access held.
    std::uint64_t WaitForPackets(std::uint64_t seenArrivals, std::chrono::milliseconds timeout);
    // Makes every present and future WaitForPackets return at once.
    void AbortPacketWait();

protected:
    // The transmitter for TransmissionProtocol::UserDefinedProto; none by default.
    virtual std::unique_ptr<RTPTransmitter> NewUserDefinedTransmitter() { return nullptr; }
    virtual void OnNewSource(RTPSourceData& /*source*/) {}
    virtual void OnBYEPacket(RTPSourceData& /*source*/) {}
    virtual void OnRTCPCompoundPacket(const RTCPCompoundPacket& /*packet*/, const RTPIPv4Address& /*sender*/) {}

private:
    template <typename CreateTransmitter>
    int create(const RTPSessionParams& params, StreamFlow* flow, TransmissionProtocol protocol,
               CreateTransmitter&& createTransmitter);
    void pollLoop();
    void processIncoming();
    void processRTP(const RTPRawPacket& raw, std::uint32_t ownSSRC);
    void processRTCP(const RTPRawPacket& raw, std::uint32_t ownSSRC);
    void sendRTCPIfDue(std::chrono::steady_clock::time_point now);
    void sendRTCP(std::chrono::steady_clock::time_point now, const std::string* byeReason);
    void stopPollThread();

    using Clock = std::chrono::steady_clock;

    RTPSessionParams params_;
    std::atomic<bool> created_{false};
    std::string cname_;

    mutable std::mutex sendMutex_;
    // Set and cleared under sendMutex_; the poll thread uses it without the lock, as it
    // runs only between creation and the end.
    std::unique_ptr<RTPTransmitter> transmitter_;
    std::optional<RTPPacketBuilder> builder_;       // guarded by sendMutex_
    std::uint32_t lastSentTimestamp_ = 0;           // guarded by sendMutex_
    std::optional<Clock::time_point> lastSentTime_;  // guarded by sendMutex_

    std::mutex sourcesMutex_;  // the data access lock
    RTPSources sources_;       // guarded by sourcesMutex_

    // Poll thread only (or the caller of Poll; BYEDestroy after the thread stopped).
    std::optional<RTCPScheduler> scheduler_;
    Clock::time_point nextRtcpTime_{};
    double lastIntervalSeconds_ = 0;

    std::mutex arrivalMutex_;
    std::condition_variable arrival_;
    std::uint64_t arrivals_ = 0;      // guarded by arrivalMutex_
    bool arrivalAborted_ = false;     // guarded by arrivalMutex_

    std::atomic<bool> stopPolling_{false};
    std::thread pollThread_;
};

}  // namespace halvero::rtp
