// One call line's video stream on the network: an RTP session at the 90 kHz video clock
// (with SRTP when keys were negotiated), a receiver thread that wraps every received
// packet in a VideoPacketHeader for the engine, and a reference count shared by the
// owning adapter and short-lived lookups. There is no sender thread: the adapter sends
// the engine's encoded packets on the engine's capture thread.
//
// Thread: open, close and the destructor on the adapter's calling thread (never two at
// once on one channel, never on the receiver thread or inside the owner calls it makes,
// as close joins it); addRef, release, the flag setters and the send operations from any
// thread. receiveLoop runs on the receiver thread.
//
// Locks: the reference count's, flagMutex_ (sending, receiving) and sendMutex_ (the session pointer,
// "test the flag and send") are leaves; the session's own locks are taken inside
// sendMutex_. No lock of this class is held while the owner is called or the receiver is
// joined, so an engine call made by a flag switch never waits behind a packet in flight.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/media/rtp/channel_ref_count.h"
#include "core/media/rtp/channel_session.h"
#include "core/media/rtp/video_channel_owner.h"

namespace halvero::rtp {

class RTPPacket;
class RTPSession;
class StreamFlow;

class VideoChannel {
public:
    static constexpr double kTimestampUnitSeconds = 1.0 / 90000.0;
    static constexpr std::size_t kMaximumPacketBytes = 10240;

    // The engine's codec type for an SDP codec name: "H263-1998" 4, "H264" 3 (either
    // ignoring case), any other name 2 (H.263).
    static int codecTypeFor(const std::string& codecName);
    // The encoder for a codec name and an H.264 packetization mode: 5 for "H264" in mode
    // 0, otherwise as codecTypeFor.
    static int encoderTypeFor(const std::string& codecName, int packetizationMode);
    // Whether a received packet may carry the call's pictures: the payload type is the
    // negotiated one (the peer's number, or ours when the peer sends with the number our
    // description gave), and the payload is not empty and not all zero bytes. RTP
    // keep-alives (RFC 6263: an unknown payload type, or a few zero bytes) fail it; no
    // H.263, H.263+ or H.264 payload is all zeros.
    static bool carriesPictures(int payloadType, const std::uint8_t* payload, std::size_t lengthBytes,
                                int negotiatedPayloadType, int localPayloadType);

    // owner is not owned and must outlive the channel; id is never 0.
    VideoChannel(VideoChannelOwner* owner, int id);
    virtual ~VideoChannel();
    VideoChannel(const VideoChannel&) = delete;
    VideoChannel& operator=(const VideoChannel&) = delete;

    // False (no session, no thread, the line's sockets untouched) on an unusable
    // endpoint, a refused key, a session failure or when already open. On success the
    // line's sockets are closed (the session holds duplicates). Receiving is on after
    // it; sending keeps its value (off for a new channel).
    // packetizationMode: the H.264 mode both directions use; localPayloadType: the number
    // our description gave the codec (-1: the endpoint's).
    bool open(ChannelEndpoint endpoint, const std::string& codecName, int packetizationMode = 1,
              int localPayloadType = -1);
    // Stops and joins the receiver, ends the session with a BYE, then drops the flow;
    // sending off, receiving on. Idempotent.
    void close();

    // True and one more reference while the count is above 0.
    bool addRef();
    // False exactly when this call took the last reference (the caller deletes).
    bool release();

    // Store the flag, then (outside every lock) point the engine's encoder or decoder at
    // this channel's codec when switched on.
    void setSending(bool on);
    void setReceiving(bool on);
    // The sending flag alone, for an owner that orders the switch with its own sender.
    void storeSending(bool on);
    void selectEncoder();
    void selectDecoder();
    bool isSending() const;
    bool isReceiving() const;
    bool isOpen() const;
    int id() const { return id_; }
    int payloadType() const { return payloadType_; }
    const std::string& codecName() const { return codecName_; }

    // One encoded packet under the channel's payload type, when sending is on and the
    // session exists. True when it went out.
    bool sendVideo(const void* data, std::size_t lengthBytes, bool marker, std::uint32_t timestampStepTicks);
    // One packet with the given fields, when sending is off and the session exists (keeps
    // NAT bindings and the peer's time-outs alive on a held line). True when it went out.
    bool sendKeepAlive(const void* data, std::size_t lengthBytes, std::uint8_t payloadType, bool marker,
                       std::uint32_t timestampStepTicks);

    // The header for one received packet: kind 2, sync 1, the marker bit, the 16-bit RTP
    // sequence number, the RTP timestamp and the payload length.
    static VideoPacketHeader headerFor(const RTPPacket& packet);
    // Hands one received packet to the owner when receiving is on.
    void onRtpPacket(const RTPPacket& packet);
    void receiveLoop();

private:
    bool fail();
    void endSession();

    VideoChannelOwner* const owner_;
    const int id_;
    std::unique_ptr<StreamFlow> flow_;

    ChannelRefCount refs_;
    mutable std::mutex flagMutex_;
    bool sending_ = false;   // guarded by flagMutex_
    bool receiving_ = true;  // guarded by flagMutex_

    mutable std::mutex sendMutex_;
    std::unique_ptr<RTPSession> session_;  // set in open, reset in close, under sendMutex_

    std::atomic<bool> stopReceiving_{false};
    std::thread receiver_;

    // Fixed while open.
    int payloadType_ = -1;
    int localPayloadType_ = -1;
    int packetizationMode_ = 1;
    std::string codecName_;
};

}  // namespace halvero::rtp
