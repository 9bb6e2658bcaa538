#include "core/media/rtp/audio_channel.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "core/media/rtp/channel_session.h"
#include "core/media/rtp/rtp_packet.h"
#include "core/media/rtp/rtp_session.h"
#include "core/media/rtp/rtp_session_params.h"
#include "core/media/rtp/rtp_transmission_params.h"
#include "core/media/rtp/stream_flow.h"
#include "platform/audio/real_time_priority.h"

namespace halvero::rtp {
namespace {

constexpr double kTimestampUnitSeconds = 1.0 / 8000.0;
constexpr int kIlbc30msType = 97;  // the engine's iLBC with 50-byte frames
constexpr int kIlbc20msType = 98;  // 38-byte frames
constexpr std::size_t kIlbc30msFrameBytes = 50;
constexpr std::size_t kIlbc20msFrameBytes = 38;
// A telephone-event payload is 4 bytes; anything from 8 bytes on is audio.
constexpr std::size_t kTelephoneEventMaxBytes = 8;
constexpr int kDTMFContinuations = 4;
constexpr auto kDTMFPacketGap = std::chrono::milliseconds(30);
// Media time one tone occupies, whatever the unit.
constexpr std::uint32_t kDTMFEventTicks = 960;
constexpr auto kSendWait = std::chrono::milliseconds(100);
constexpr auto kReceiveWait = std::chrono::milliseconds(100);
constexpr unsigned kSpinPassesPerSleep = 180;
constexpr double kByeWaitSeconds = 10.0;

bool equalsIgnoringCase(const std::string& text, const char* word) { return strcasecmp(text.c_str(), word) == 0; }

}  // namespace

AudioChannel::AudioChannel(AudioChannelOwner* owner, int id) : owner_(owner), id_(id) {
    receiver_.setChannel(this);
    sender_.setChannel(this);
}

AudioChannel::~AudioChannel() { close(); }

bool AudioChannel::fail() {
    endSession();
    flow_.reset();
    return false;
}

bool AudioChannel::open(AudioChannelSettings settings) {
    ChannelEndpoint endpoint{std::move(settings.remoteAddress), settings.payloadType, settings.remotePort,
                             settings.localPort, settings.srtpSuite, std::move(settings.localKey),
                             std::move(settings.peerKey), settings.rtpSocket, settings.rtcpSocket};
    struct KeyWipe {
        ChannelEndpoint& endpoint;
        ~KeyWipe() { wipeKeys(endpoint); }
    } keyWipe{endpoint};

    if (!isUsableEndpoint(endpoint) || isOpen()) return false;

    payloadType_ = endpoint.payloadType;
    codecName_ = settings.codecName;
    remoteAddress_ = endpoint.remoteAddress;
    remotePort_ = endpoint.remotePort;
    localPort_ = endpoint.localPort;
    telephoneEventPayloadType_ = settings.telephoneEventPayloadType;
    receiveWait_ = settings.receiveWait;
    sending_ = true;
    receiving_ = true;

    RTPSessionParams params;
    params.SetOwnTimestampUnit(kTimestampUnitSeconds);
    params.SetAcceptOwnPackets(true);
    params.SetPollInRealTime(true);
    ChannelSession opened = openChannelSession(endpoint, params);
    if (!opened.session) return fail();
    std::unique_ptr<RTPSession> session = std::move(opened.session);
    std::unique_ptr<StreamFlow> flow = std::move(opened.flow);
    if (session->SetDefaultPayloadType(static_cast<std::uint8_t>(payloadType_)) != 0 ||
        session->SetDefaultMark(false) != 0 || session->SetDefaultTimestampIncrement(kTimestampStepTicks) != 0) {
        session->Destroy();
        return fail();
    }

    flow_ = std::move(flow);
    {
        std::lock_guard lock(sendMutex_);
        session_ = std::move(session);
    }
    {
        std::lock_guard lock(refMutex_);
        sendQueueClosed_ = false;
    }
    if (!receiver_.run() || !sender_.run()) {
        close();
        return false;
    }
    closeLineSockets(endpoint);
    return true;
}

void AudioChannel::close() {
    {
        std::lock_guard lock(refMutex_);
        sendQueueClosed_ = true;
        askedTone_.reset();
    }
    sendReady_.notify_all();
    toneDone_.notify_all();
    sender_.shutdown();
    receiver_.shutdown();
    dtmfSending_ = false;
    {
        std::lock_guard lock(sendMutex_);
        if (session_) session_->AbortPacketWait();
    }
    // Neither thread may outlive the session or the flow it reads through.
    sender_.join();
    receiver_.join();
    endSession();
    flow_.reset();

    returnQueued();
    sending_ = false;
    receiving_ = false;
    {
        std::lock_guard lock(eventMutex_);
        events_.clear();
    }
    lastEventTimestamp_ = 0;
    haveLastEvent_ = false;
}

void AudioChannel::endSession() {
    std::unique_ptr<RTPSession> session;
    {
        // Once it is out of session_ no sender can reach it.
        std::lock_guard lock(sendMutex_);
        session = std::move(session_);
    }
    if (session) session->BYEDestroy(RTPTime(kByeWaitSeconds), nullptr, 0);
}

void AudioChannel::returnQueued() {
    std::deque<QueuedPacket> queued;
    {
        std::lock_guard lock(refMutex_);
        queued.swap(sendQueue_);
    }
    if (owner_ == nullptr) return;
    for (const QueuedPacket& packet : queued) owner_->returnPacketBuffer(packet.buffer);
}

bool AudioChannel::isOpen() const {
    std::lock_guard lock(sendMutex_);
    return session_ != nullptr;
}

bool AudioChannel::addRef() { return refs_.addRef(); }

bool AudioChannel::release() { return refs_.release(); }

bool AudioChannel::releaseLast() { return refs_.releaseLast(); }

void AudioChannel::queuePacket(std::uint8_t* buffer, std::uint32_t timestampStepTicks) {
    if (buffer == nullptr) return;
    std::uint8_t* dropped = nullptr;
    {
        std::lock_guard lock(refMutex_);
        if (sendQueueClosed_) {
            dropped = buffer;  // no sender to take it
        } else {
            if (sendQueue_.size() >= kMaxQueuedPackets) {
                dropped = sendQueue_.front().buffer;
                sendQueue_.pop_front();
            }
            sendQueue_.push_back({buffer, timestampStepTicks});
        }
    }
    sendReady_.notify_one();
    if (dropped != nullptr && owner_ != nullptr) owner_->returnPacketBuffer(dropped);
}

bool AudioChannel::isIlbc() const {
    if (equalsIgnoringCase(codecName_, "iLBC")) return true;
    return codecName_.empty() && (payloadType_ == kIlbc30msType || payloadType_ == kIlbc20msType);
}

int AudioChannel::getPayloadType() const {
    // The engine type follows the codec, never a peer's dynamic number: another codec
    // under 97 must not make the encoder send iLBC, nor iLBC under 96 send PCM.
    if (isIlbc()) return payloadType_ == kIlbc30msType ? kIlbc30msType : kIlbc20msType;
    switch (payloadType_) {
        case 0:
        case 3:
        case 4:
        case 8:
        case 18: return payloadType_;
        default: return -2;
    }
}

int AudioChannel::popDTMF() {
    std::lock_guard lock(eventMutex_);
    if (events_.empty()) return -1;
    const int event = events_.front();
    events_.pop_front();
    return event;
}

bool AudioChannel::sendLocked(const void* data, std::size_t lengthBytes, std::uint8_t payloadType, bool marker,
                              std::uint32_t timestampStepTicks, bool repeat) {
    if (!session_) return false;
    return session_->SendPacket(data, lengthBytes, payloadType, marker, timestampStepTicks, repeat) == 0;
}

bool AudioChannel::sendVoice(const void* data, std::size_t lengthBytes, std::uint32_t timestampStepTicks) {
    std::lock_guard lock(sendMutex_);
    if (!sending_ || dtmfSending_ || !session_) return false;
    return sendLocked(data, lengthBytes, static_cast<std::uint8_t>(payloadType_), false, timestampStepTicks, false);
}

void AudioChannel::skipVoice(std::uint32_t timestampStepTicks) {
    std::lock_guard lock(sendMutex_);
    if (!sending_ || dtmfSending_ || !session_) return;
    session_->IncrementTimestamp(timestampStepTicks);
}

bool AudioChannel::sendKeepAlive(const void* data, std::size_t lengthBytes, std::uint8_t payloadType, bool marker,
                                 std::uint32_t timestampStepTicks) {
    std::lock_guard lock(sendMutex_);
    if (sending_ || dtmfSending_) return false;
    return sendLocked(data, lengthBytes, payloadType, marker, timestampStepTicks, false);
}

void AudioChannel::sendDTMF(char key, int payloadType, int durationUnitTicks) {
    const std::optional<std::uint8_t> event = DTMFTone::eventForKey(key);
    if (!event || payloadType < 0 || payloadType > 127) return;
    const AskedTone asked{*event, static_cast<std::uint8_t>(payloadType),
                          std::clamp(durationUnitTicks, 1, kMaxDTMFUnitTicks)};
    std::lock_guard oneKey(dtmfMutex_);
    std::unique_lock lock(refMutex_);
    if (sendQueueClosed_) return;  // no sender thread to play it
    askedTone_ = asked;
    toneEnded_ = false;
    sendReady_.notify_all();
    toneDone_.wait(lock, [this] { return toneEnded_ || sendQueueClosed_; });
}

void AudioChannel::playTone(const AskedTone& asked) {
    const auto tone = [&](int units, bool end) {
        return DTMFTone(asked.event, end, static_cast<std::uint16_t>(units * asked.unitTicks));
    };
    const auto send = [&](const DTMFTone& payload, bool marker, std::uint32_t step, bool repeat) {
        std::lock_guard lock(sendMutex_);
        sendLocked(payload.data(), payload.size(), asked.payloadType, marker, step, repeat);
    };

    {
        // Set under the send lock: a voice or keep-alive packet already past its flag
        // test has gone out before the first tone packet.
        std::lock_guard lock(sendMutex_);
        if (!session_) return;
        dtmfSending_ = true;
    }
    const DTMFTone start = tone(1, false);
    send(start, true, 0, true);
    send(start, true, 0, true);
    send(start, true, 0, false);
    std::this_thread::sleep_for(kDTMFPacketGap);
    for (int step = 2; step < 2 + kDTMFContinuations; ++step) {
        send(tone(step, false), false, 0, false);
        std::this_thread::sleep_for(kDTMFPacketGap);
    }
    const DTMFTone end = tone(2 + kDTMFContinuations, true);
    send(end, false, 0, true);
    send(end, false, 0, true);
    send(end, false, kDTMFEventTicks, false);

    std::lock_guard lock(sendMutex_);
    if (session_) session_->SetDefaultTimestampIncrement(kTimestampStepTicks);
    dtmfSending_ = false;
}

bool AudioChannel::isTelephoneEvent(int payloadType) const {
    if (telephoneEventPayloadType_ >= 0 && payloadType == telephoneEventPayloadType_) return true;
    return owner_ != nullptr && payloadType == owner_->telephoneEventPayload();
}

void AudioChannel::onRtpPacket(const RTPPacket& packet) {
    if (owner_ == nullptr) return;
    const std::size_t length = packet.GetPayloadLength();
    if (isTelephoneEvent(packet.GetPayloadType()) && length < kTelephoneEventMaxBytes) {
        onTelephoneEvent(packet);
        return;
    }
    int type = payloadType_;
    if (isIlbc()) {
        // The frame size says which iLBC mode the peer sends; anything else is no iLBC.
        if (length > 0 && length % kIlbc30msFrameBytes == 0) {
            type = kIlbc30msType;
        } else if (length > 0 && length % kIlbc20msFrameBytes == 0) {
            type = kIlbc20msType;
        } else {
            return;
        }
    } else if (packet.GetPayloadType() != type) {
        return;
    }
    if (!receiving_) return;
    owner_->putReceivedPacket(id_, type, packet.GetPayloadData(), length, packet.GetSequenceNumber(), codecName_);
}

void AudioChannel::onTelephoneEvent(const RTPPacket& packet) {
    const std::optional<DTMFTone> tone = DTMFTone::parse(packet.GetPayloadData(), packet.GetPayloadLength());
    if (!tone || !tone->end()) return;
    // A peer repeats the end packet under the event's timestamp; 0 is a timestamp too.
    const std::uint32_t timestamp = packet.GetTimestamp();
    if (haveLastEvent_ && lastEventTimestamp_ == timestamp) return;
    haveLastEvent_ = true;
    lastEventTimestamp_ = timestamp;
    std::lock_guard lock(eventMutex_);
    if (events_.size() < kMaxQueuedEvents) events_.push_back(tone->event());
}

void AudioChannel::sendLoop() {
    // Every thread that sends on the channel keeps the sound threads' class: the owner's
    // send worker takes the send lock too, and must never wait behind an ordinary thread
    // that holds it across a send.
    halvero::audio::askRealTimePriority();
    while (!sender_.isShutdown()) {
        QueuedPacket packet{};
        std::optional<AskedTone> tone;
        {
            std::unique_lock lock(refMutex_);
            sendReady_.wait_for(lock, kSendWait,
                                [this] { return sendQueueClosed_ || askedTone_ || !sendQueue_.empty(); });
            if (sendQueueClosed_) return;  // close gives back what is still queued
            if (askedTone_) {
                tone.swap(askedTone_);
            } else if (!sendQueue_.empty()) {
                packet = sendQueue_.front();
                sendQueue_.pop_front();
            } else {
                continue;
            }
        }
        if (tone) {
            playTone(*tone);
            // Mixes of the tone's time were never for the wire (voice is muted meanwhile),
            // and sent now they would leave as a burst behind it.
            returnQueued();
            {
                std::lock_guard lock(refMutex_);
                toneEnded_ = true;
            }
            toneDone_.notify_all();
            continue;
        }
        std::uint8_t* const buffer = packet.buffer;
        std::int32_t lengthBytes = 0;
        std::memcpy(&lengthBytes, buffer + kPacketBufferDataBytes, sizeof lengthBytes);
        if (lengthBytes > 0 && static_cast<std::size_t>(lengthBytes) <= kPacketBufferDataBytes) {
            std::lock_guard lock(sendMutex_);
            if (session_ && !dtmfSending_)
                sendLocked(buffer, static_cast<std::size_t>(lengthBytes), static_cast<std::uint8_t>(payloadType_), false,
                           packet.timestampStepTicks, false);
        }
        if (owner_ != nullptr) owner_->returnPacketBuffer(buffer);
    }
}

void AudioChannel::receiveLoop() {
    RTPSession* session = nullptr;
    {
        // Set before this thread started and reset only after it is joined.
        std::lock_guard lock(sendMutex_);
        session = session_.get();
    }
    if (session == nullptr) return;
    // The packets' way to the jitter buffer keeps the sound clock's class, as the devices'
    // threads do: behind a busy machine's threads it was held up for up to 150 ms while
    // the speaker went on asking, and a call's one-packet cushion ran dry. A spinning
    // receiver stays ordinary: in the real-time class it would take a core.
    if (receiveWait_ == ReceiveWait::Blocking) halvero::audio::askRealTimePriority();
    std::uint64_t seenArrivals = 0;
    for (unsigned pass = 1; !receiver_.isShutdown(); ++pass) {
        if (receiveWait_ == ReceiveWait::Blocking) seenArrivals = session->WaitForPackets(seenArrivals, kReceiveWait);
        bool hadData = false;
        session->BeginDataAccess();
        if (session->GotoFirstSourceWithData()) {
            do {
                if (receiver_.isShutdown()) break;
                while (RTPPacket* packet = session->GetNextPacket()) {
                    hadData = true;
                    onRtpPacket(*packet);
                    session->DeletePacket(packet);
                }
            } while (!receiver_.isShutdown() && session->GotoNextSourceWithData());
        }
        session->EndDataAccess();
        if (receiveWait_ == ReceiveWait::Spinning && !hadData && pass % kSpinPassesPerSleep == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

}  // namespace halvero::rtp
