// One call line's audio stream on the network: an RTP session (with SRTP when keys were
// negotiated), a receiver thread that hands received audio to the engine and RFC 2833
// events to a queue, a sender thread for queued conference mixes and the tones of
// sendDTMF, and a reference count shared by the owning adapter and short-lived lookups.
//
// Thread: open, close, sendDTMF and the destructor on the adapter's calling thread (never
// two of open, close and the destructor at once on one channel, and never on the channel's
// own threads or inside the owner calls they make, as close joins them); addRef, release,
// queuePacket, popDTMF, the flag setters and the send operations from any thread.
// sendVoice, skipVoice and sendKeepAlive run on the owner's send worker; a tone is played
// on the sender thread while sendDTMF's caller waits for it; onRtpPacket and
// onTelephoneEvent on the receiver thread, which calls the owner's putReceivedPacket and
// telephoneEventPayload with the session's data access held. The receiver (when it
// blocks), the session's poll thread and the sender run in the real-time class, so the
// owner's putReceivedPacket must not wait on a lock held across I/O, and the owner's send
// worker, which takes the send lock, runs in that class too: every thread that holds the
// send lock across a send is then real-time, and none waits behind an ordinary one.
//
// Locks: the reference count's, refMutex_ (send queue, asked tone), eventMutex_ (event
// queue) and sendMutex_ (session pointer, "test the flags and send", so no voice or
// keep-alive packet slips between the repeated packets of a tone) are leaves, except that
// dtmfMutex_ (one key at a time) is taken before refMutex_. The session's own locks are
// taken inside sendMutex_; no lock of this class is held while a thread is joined or the
// owner is called.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/media/rtp/audio_channel_owner.h"
#include "core/media/rtp/audio_channel_thread.h"
#include "core/media/rtp/channel_ref_count.h"
#include "core/media/rtp/dtmf_tone.h"
#include "platform/audio/audio_stream.h"

namespace halvero::rtp {

class RTPPacket;
class RTPSession;
class StreamFlow;

// How the receiver thread waits for packets: blocked on the session's arrival signal, or
// spinning over the source table with a 1 ms sleep every 180 empty passes.
enum class ReceiveWait { Blocking, Spinning };

struct AudioChannelSettings {
    std::string remoteAddress;  // dotted IPv4
    int payloadType = -1;       // the peer's number for the chosen codec
    std::string codecName;
    int remotePort = 0;
    int localPort = 0;          // even; RTCP on the next port
    int srtpSuite = 0;          // StreamFlow::kSuite*
    std::string localKey;       // SDES key texts (40 Base64 characters); SRTP only with both
    std::string peerKey;
    // The line's pre-bound sockets (-1: none; the session binds its own). On success the
    // channel owns them (the line must forget them); on failure they stay the line's.
    int rtpSocket = -1;
    int rtcpSocket = -1;
    // The line's negotiated telephone-event number (-1: none); received tones are heard
    // under it as well as under the owner's configured number.
    int telephoneEventPayloadType = -1;
    ReceiveWait receiveWait = ReceiveWait::Blocking;
};

class AudioChannel {
public:
    // Queued conference buffers beyond this drop the oldest; received events beyond this
    // drop the newest.
    static constexpr std::size_t kMaxQueuedPackets = 50;
    static constexpr std::size_t kMaxQueuedEvents = 64;
    // One block of 8 kHz sound: the step of the engine's narrow-band blocks.
    static constexpr std::uint32_t kTimestampStepTicks = 8000 / 1000 * halvero::audio::kStreamBlockMs;
    // The tone's 6 x unit must fit the 16-bit duration field.
    static constexpr int kMaxDTMFUnitTicks = 0xFFFF / 6;

    // owner is not owned and must outlive the channel; id is never 0.
    AudioChannel(AudioChannelOwner* owner, int id);
    virtual ~AudioChannel();
    AudioChannel(const AudioChannel&) = delete;
    AudioChannel& operator=(const AudioChannel&) = delete;

    // False (and no session, no thread) on a bad address, odd local port, remote port not
    // above 0, negative payload type, refused key or session failure. The key texts are
    // wiped before it returns.
    bool open(AudioChannelSettings settings);
    // Stops and joins both threads, ends the session with a BYE, returns queued buffers
    // to the owner and drops queued events. Idempotent.
    void close();

    // True and one more reference while the count is above 0.
    bool addRef();
    // False exactly when this call took the last reference (the caller deletes).
    bool release();
    // The owner's last release, once its lookups in flight are done: then it deletes.
    bool releaseLast();

    // Takes a buffer of the owner's pool for the sender thread; it goes back to the owner
    // after sending, when dropped, or at close. The packet's timestamp moves by the
    // samples the buffer carries, as for sendVoice.
    void queuePacket(std::uint8_t* buffer, std::uint32_t timestampStepTicks = kTimestampStepTicks);
    // The engine's decoder and encoder type for this channel: 0, 3, 4, 8, 18, 97 or 98;
    // iLBC by codec name (98; 97 when the peer's number is 97); -2 for any other.
    int getPayloadType() const;
    // Oldest received RFC 2833 event number, -1 when none.
    int popDTMF();
    // One key ('0'-'9', '*', '#') as ten telephone-event packets over about 150 ms, sent by
    // the sender thread; blocks the caller meanwhile. The unit is clamped to
    // 1..kMaxDTMFUnitTicks. Conference mixes queued before the tone ends are dropped.
    void sendDTMF(char key, int payloadType, int durationUnitTicks);

    // One encoded block with the session's default payload type and marker, when sending is
    // on, the session exists and no tone is being sent; the timestamp moves by the samples
    // the block carries. True when it went out.
    bool sendVoice(const void* data, std::size_t lengthBytes, std::uint32_t timestampStepTicks = kTimestampStepTicks);
    // Moves the voice timestamp on by sound that was captured but never sent (the owner's
    // send worker fell behind and dropped it), so the next packet still says where its
    // sound stands. Only while voice would be sent (as sendVoice).
    void skipVoice(std::uint32_t timestampStepTicks);
    // One packet with the given fields, when sending is off, the session exists and no
    // tone is being sent (keeps NAT bindings open on a held line). True when it went out.
    bool sendKeepAlive(const void* data, std::size_t lengthBytes, std::uint8_t payloadType, bool marker,
                       std::uint32_t timestampStepTicks);

    void setSending(bool on) { sending_ = on; }
    void setReceiving(bool on) { receiving_ = on; }
    bool isSending() const { return sending_; }
    bool isReceiving() const { return receiving_; }
    bool isSendingDTMF() const { return dtmfSending_; }
    bool isOpen() const;
    int id() const { return id_; }

    // Routing of one received packet: telephone events to the queue, audio (relabelled
    // for iLBC by frame size, filtered by payload type) to the owner.
    void onRtpPacket(const RTPPacket& packet);
    // Queues the event number of an ended event once per RTP timestamp.
    void onTelephoneEvent(const RTPPacket& packet);

    // Thread bodies.
    void receiveLoop();
    void sendLoop();

private:
    bool isTelephoneEvent(int payloadType) const;
    bool isIlbc() const;
    bool fail();
    struct AskedTone {
        std::uint8_t event;
        std::uint8_t payloadType;
        int unitTicks;
    };
    // On the sender thread.
    void playTone(const AskedTone& tone);
    // Under sendMutex_.
    bool sendLocked(const void* data, std::size_t lengthBytes, std::uint8_t payloadType, bool marker,
                    std::uint32_t timestampStepTicks, bool repeat);
    void endSession();
    void returnQueued();

    AudioChannelOwner* const owner_;
    const int id_;
    std::unique_ptr<StreamFlow> flow_;

    std::mutex eventMutex_;
    std::deque<int> events_;  // guarded by eventMutex_

    ChannelRefCount refs_;
    std::mutex refMutex_;
    std::condition_variable sendReady_;
    struct QueuedPacket {
        std::uint8_t* buffer;
        std::uint32_t timestampStepTicks;
    };
    std::deque<QueuedPacket> sendQueue_;     // guarded by refMutex_
    bool sendQueueClosed_ = true;            // guarded by refMutex_
    std::optional<AskedTone> askedTone_;     // guarded by refMutex_; until the sender takes it
    bool toneEnded_ = false;                 // guarded by refMutex_
    std::condition_variable toneDone_;

    std::atomic<bool> dtmfSending_{false};
    std::atomic<bool> sending_{true};
    std::atomic<bool> receiving_{true};

    mutable std::mutex sendMutex_;
    std::unique_ptr<RTPSession> session_;  // set in open, reset in close, under sendMutex_
    std::mutex dtmfMutex_;                 // one key at a time

    RTPAudioReceiver receiver_;
    RTPAudioSender sender_;

    // Fixed while open.
    int payloadType_ = -1;
    std::string codecName_;
    std::string remoteAddress_;
    int remotePort_ = 0;
    int localPort_ = 0;
    int telephoneEventPayloadType_ = -1;
    ReceiveWait receiveWait_ = ReceiveWait::Blocking;

    // Receiver thread only (cleared at close).
    std::uint32_t lastEventTimestamp_ = 0;
    bool haveLastEvent_ = false;
};

}  // namespace halvero::rtp
