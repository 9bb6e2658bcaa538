/*
 * Opens one video channel over an RTP session and moves packets between it and the owner. open()
 * stores the negotiated numbers, builds session and flow from the endpoint, publishes the session
 * under sendMutex_ and starts the receiver thread. That thread drains the session source by
 * source, and onRtpPacket() drops what is no picture before the owner sees it. Sends go the other
 * way on the caller's thread, holding sendMutex_ so that the session cannot be taken down under
 * them. Teardown depends on order: stop and join the receiver, end the session, then drop the
 * flow.
 */
#include "core/media/rtp/video_channel.h"

#include <strings.h>

#include <chrono>
#include <limits>

#include "core/media/rtp/rtp_packet.h"
#include "core/media/rtp/rtp_session.h"
#include "core/media/rtp/rtp_session_params.h"
#include "core/media/rtp/stream_flow.h"
#include "core/media/video/video_codec_type.h"

namespace halvero::rtp {
namespace {

constexpr auto kReceiveWait = std::chrono::milliseconds(100);
constexpr double kByeWaitSeconds = 10.0;

}  // namespace

int VideoChannel::codecTypeFor(const std::string& codecName) {
    if (strcasecmp(codecName.c_str(), "H263-1998") == 0) return kVideoCodecH263PlusRtp;
    if (strcasecmp(codecName.c_str(), "H264") == 0) return kVideoCodecH264Rtp;
    return kVideoCodecH263Rtp;
}

int VideoChannel::encoderTypeFor(const std::string& codecName, int packetizationMode) {
    const int type = codecTypeFor(codecName);
    // Only H264 looks at the mode: "H264" in mode 0 gives 5 and in mode 1 gives 3, while
    // "H263-1998" in mode 0 stays 4.
    return type == kVideoCodecH264Rtp && packetizationMode == 0 ? kVideoCodecH264RtpSingleNal : type;
}

bool VideoChannel::carriesPictures(int payloadType, const std::uint8_t* payload, std::size_t lengthBytes,
                                   int negotiatedPayloadType, int localPayloadType) {
    if (payloadType != negotiatedPayloadType && payloadType != localPayloadType) return false;
    if (payload == nullptr) return false;
    // Stops at the first non-zero byte, so 00 00 01 passes at the third byte and only an all-zero
    // payload is read to its end. A zero length skips the loop and fails.
    for (std::size_t i = 0; i < lengthBytes; ++i)
        if (payload[i] != 0) return true;
    return false;
}

VideoChannel::VideoChannel(VideoChannelOwner* owner, int id) : owner_(owner), id_(id) {}

VideoChannel::~VideoChannel() { close(); }

bool VideoChannel::fail() {
    endSession();
    flow_.reset();
    return false;
}

bool VideoChannel::open(ChannelEndpoint endpoint, const std::string& codecName, int packetizationMode,
                        int localPayloadType) {
    // Refused before any member changes, so a channel already open keeps its settings. The
    // joinable test matters because assigning over a joinable std::thread terminates the process.
    if (!isUsableEndpoint(endpoint) || isOpen() || receiver_.joinable()) {
        wipeKeys(endpoint);
        return false;
    }
    payloadType_ = endpoint.payloadType;
    // With 97 from the endpoint and -1 here, both numbers are 97; with 99 here, carriesPictures()
    // accepts 97 and 99.
    localPayloadType_ = localPayloadType < 0 ? endpoint.payloadType : localPayloadType;
    packetizationMode_ = packetizationMode;
    codecName_ = codecName;
    {
        std::lock_guard lock(flagMutex_);
        receiving_ = true;
    }

    RTPSessionParams params;
    params.SetOwnTimestampUnit(kTimestampUnitSeconds);
    params.SetAcceptOwnPackets(true);
    params.SetMaximumPacketSize(kMaximumPacketBytes);
    ChannelSession opened = openChannelSession(endpoint, params);
    if (!opened.session) return fail();
    if (opened.session->SetDefaultPayloadType(static_cast<std::uint8_t>(payloadType_)) != 0) {
        // The session is not in session_ yet, so fail() would not find it.
        opened.session->Destroy();
        return fail();
    }
    flow_ = std::move(opened.flow);
    {
        std::lock_guard lock(sendMutex_);
        session_ = std::move(opened.session);
    }
    // close() leaves this true; unless it is cleared before the thread starts, a reopened
    // channel's loop would end at once.
    stopReceiving_ = false;
    try {
        receiver_ = std::thread([this] { receiveLoop(); });
    } catch (const std::system_error&) {
        return fail();
    }
    // Left until nothing can fail any more, since closed sockets could not be given back to the
    // line.
    closeLineSockets(endpoint);
    return true;
}

void VideoChannel::close() {
    // Set before the wait is aborted, so that the woken loop sees it instead of waiting again. The
    // lock below must be released before the join, because receiveLoop() takes sendMutex_ when it
    // starts.
    stopReceiving_ = true;
    {
        std::lock_guard lock(sendMutex_);
        if (session_) session_->AbortPacketWait();
    }
    // The receiver reads through the session and the flow: it goes first.
    if (receiver_.joinable()) receiver_.join();
    endSession();
    flow_.reset();
    std::lock_guard lock(flagMutex_);
    receiving_ = true;
    sending_ = false;
}

void VideoChannel::endSession() {
    std::unique_ptr<RTPSession> session;
    {
        // Once it is out of session_ no sender can reach it.
        std::lock_guard lock(sendMutex_);
        session = std::move(session_);
    }
    // Runs outside the lock, so senders and isOpen() are not held up during the BYE wait. A second
    // call finds null and does nothing.
    if (session) session->BYEDestroy(RTPTime(kByeWaitSeconds), nullptr, 0);
}

bool VideoChannel::isOpen() const {
    std::lock_guard lock(sendMutex_);
    return session_ != nullptr;
}

bool VideoChannel::addRef() { return refs_.addRef(); }

bool VideoChannel::release() { return refs_.release(); }

void VideoChannel::setSending(bool on) {
    storeSending(on);
    if (on) selectEncoder();
}

void VideoChannel::storeSending(bool on) {
    std::lock_guard lock(flagMutex_);
    sending_ = on;
}

void VideoChannel::setReceiving(bool on) {
    {
        std::lock_guard lock(flagMutex_);
        receiving_ = on;
    }
    if (on) selectDecoder();
}

void VideoChannel::selectEncoder() {
    // The codec fields are read without a lock, so this must not overlap open(), which writes
    // them.
    if (owner_ != nullptr) owner_->selectEncoderType(encoderTypeFor(codecName_, packetizationMode_));
}

void VideoChannel::selectDecoder() {
    if (owner_ != nullptr) owner_->selectDecoderType(codecTypeFor(codecName_));
}

bool VideoChannel::isSending() const {
    std::lock_guard lock(flagMutex_);
    return sending_;
}

bool VideoChannel::isReceiving() const {
    std::lock_guard lock(flagMutex_);
    return receiving_;
}

bool VideoChannel::sendVideo(const void* data, std::size_t lengthBytes, bool marker,
                             std::uint32_t timestampStepTicks) {
    // isSending() takes flagMutex_ while this lock is held, so sendMutex_ must never be requested
    // by code holding flagMutex_.
    std::lock_guard lock(sendMutex_);
    if (!session_ || !isSending()) return false;
    return session_->SendPacket(data, lengthBytes, static_cast<std::uint8_t>(payloadType_), marker,
                                timestampStepTicks) == 0;
}

bool VideoChannel::sendKeepAlive(const void* data, std::size_t lengthBytes, std::uint8_t payloadType, bool marker,
                                 std::uint32_t timestampStepTicks) {
    std::lock_guard lock(sendMutex_);
    if (!session_ || isSending()) return false;
    return session_->SendPacket(data, lengthBytes, payloadType, marker, timestampStepTicks) == 0;
}

VideoPacketHeader VideoChannel::headerFor(const RTPPacket& packet) {
    VideoPacketHeader header{};
    header.kind = kVideoPacketKind;
    header.syncFlag = 1;
    header.marker = packet.HasMarker() ? 1 : 0;
    header.sequence = packet.GetSequenceNumber();
    header.timestamp = packet.GetTimestamp();
    const std::size_t length = packet.GetPayloadLength();
    // A length of 70000 is stored as 65535 rather than wrapping to 4464.
    header.length = static_cast<std::uint16_t>(
        length > std::numeric_limits<std::uint16_t>::max() ? std::numeric_limits<std::uint16_t>::max() : length);
    return header;
}

void VideoChannel::onRtpPacket(const RTPPacket& packet) {
    if (owner_ == nullptr || !isReceiving()) return;
    // A payload longer than the header can say is no packet of ours (the session's
    // maximum is far below it); cutting it would hand the decoder a broken one.
    if (packet.GetPayloadLength() > std::numeric_limits<std::uint16_t>::max()) return;
    // A keep-alive reaching the decoder is taken for a broken picture.
    if (!carriesPictures(packet.GetPayloadType(), packet.GetPayloadData(), packet.GetPayloadLength(), payloadType_,
                         localPayloadType_))
        return;
    // The payload pointer is into the packet, which receiveLoop() deletes as soon as this returns.
    owner_->putReceivedVideoPacket(packet.GetPayloadData(), headerFor(packet));
}

void VideoChannel::receiveLoop() {
    RTPSession* session = nullptr;
    {
        // Set before this thread started and reset only after it is joined.
        std::lock_guard lock(sendMutex_);
        session = session_.get();
    }
    if (session == nullptr || owner_ == nullptr) return;
    std::uint64_t seenArrivals = 0;
    while (!stopReceiving_) {
        seenArrivals = session->WaitForPackets(seenArrivals, kReceiveWait);
        session->BeginDataAccess();
        if (session->GotoFirstSourceWithData()) {
            do {
                // Leaves only the source loop, so EndDataAccess() still runs.
                if (stopReceiving_) break;
                while (RTPPacket* packet = session->GetNextPacket()) {
                    onRtpPacket(*packet);
                    session->DeletePacket(packet);
                }
            } while (!stopReceiving_ && session->GotoNextSourceWithData());
        }
        session->EndDataAccess();
    }
}

}  // namespace halvero::rtp
