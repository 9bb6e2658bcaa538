// The event record that HalveroCore hands to its host, one per event, and the host's
// callback interface. Core library and host compile this one header: the host reads
// the fields directly, so their order, sizes and offsets are part of the interface.
//
// Ownership: the core allocates a record and gives it to SIPCallbackEvent::onEvent;
// the receiver deletes it through the virtual destructor, so the core library's own
// code frees it. A record may be read and deleted on any thread.
#pragma once

#include <cstddef>

enum SIPEventType {
    SIP_EVENT_REGISTER_SUCCESS = 1,
    SIP_EVENT_REGISTER_FAILURE = 2,
    SIP_EVENT_INVITE_INCOMING = 3,
    SIP_EVENT_INVITE_TRYING = 4,
    SIP_EVENT_INVITE_RINGING = 5,
    SIP_EVENT_INVITE_ANSWERED = 6,
    SIP_EVENT_INVITE_FAILURE = 7,
    SIP_EVENT_INVITE_CLOSED = 8,
    SIP_EVENT_INVITE_UPDATED = 9,
    SIP_EVENT_INVITE_FORWARDED = 10,
    SIP_EVENT_REMOTE_HOLD = 11,
    SIP_EVENT_REMOTE_UNHOLD = 12,
    SIP_EVENT_TRANSFER_TRYING = 13,
    SIP_EVENT_TRANSFER_RINGING = 14,
    SIP_EVENT_TRANSFER_ANSWERED = 15,
    SIP_EVENT_TRANSFER_SUCCESS = 16,
    SIP_EVENT_TRANSFER_CALL_FAILURE = 17,
    SIP_EVENT_TRANSFER_FAILURE = 18,
    SIP_EVENT_MESSAGE_ARRIVED = 19,
    SIP_EVENT_MESSAGE_SEND_FAILURE = 20,
    SIP_EVENT_MESSAGE_SEND_SUCCESS = 21,
    SIP_EVENT_SIP_MESSAGE_RECEIVED = 22,
    SIP_EVENT_VOICE_MESSAGE_WAITING = 23,
    SIP_EVENT_FAX_MESSAGE_WAITING = 24,
    SIP_EVENT_DTMF_RECEIVED = 25,
    SIP_EVENT_PRESENCE_SUBSCRIBE_REQUEST = 26,
    SIP_EVENT_PRESENCE_ONLINE = 27,
    SIP_EVENT_PRESENCE_OFFLINE = 28,
};

class SIPCallbackCommand {
public:
    static constexpr int kTextSize = 512;        // fixed texts: at most 511 characters
    static constexpr int kHeapTextSize = 4096;   // heap texts: at most 4,095 characters

    SIPCallbackCommand();
    virtual ~SIPCallbackCommand();
    SIPCallbackCommand(const SIPCallbackCommand&) = delete;
    SIPCallbackCommand& operator=(const SIPCallbackCommand&) = delete;

    // Each setter copies a NUL-terminated text when it fits (see the sizes above);
    // a null or longer text leaves the field as it was.
    void setRemoteParty(const char* text);
    void setLocalParty(const char* text);
    void setForwardTarget(const char* text);
    void setSubject(const char* text);
    void setStatusText(const char* text);
    void setAudioCodecName(const char* text);
    void setVideoCodecName(const char* text);
    void setReferTarget(const char* text);
    void setMessageAccount(const char* text);
    void setMessageBody(const char* text);
    void setSipMessage(const char* text);

    // Address-of-record texts without scheme (user "@" host[":" port]).
    char remoteParty[kTextSize];
    char localParty[kTextSize];
    char forwardTarget[kTextSize];
    char subject[kTextSize];
    int statusCode;
    char statusText[kTextSize];
    int eventType;               // SIPEventType; 0 for an unmapped transfer notification
    unsigned char hasEarlyMedia;
    int sessionId;               // 0 when the event belongs to no call
    char* messageBody;           // heap text or null
    char* sipMessage;            // heap text or null
    char audioCodecName[kTextSize];
    char videoCodecName[kTextSize];
    char referTarget[kTextSize];
    unsigned char hasVideo;
    char messageAccount[kTextSize];
    int voiceUrgentNewMessages;
    int voiceUrgentOldMessages;
    int voiceNewMessages;
    int voiceOldMessages;
    int faxUrgentNewMessages;
    int faxUrgentOldMessages;
    int faxNewMessages;
    int faxOldMessages;
    int dtmfTone;                // RFC 2833 event number (0-9, 10 '*', 11 '#'), -1 when none
    int subscriptionId;
};

// The host's event sink. Its one virtual operation takes ownership of the record.
// Thread: called on the core thread, usually with the core lock held, and during
// Halvero_unInitialize on that caller's thread; it must return quickly and never wait
// for a thread that calls into the core.
class SIPCallbackEvent {
public:
    virtual void onEvent(SIPCallbackCommand* record) = 0;

protected:
    // The core never deletes the sink; the host does, after Halvero_unInitialize.
    ~SIPCallbackEvent() = default;
};

// The layout on 64-bit Linux (LP64); the host and the core must agree on it.
#if defined(__LP64__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(SIPCallbackCommand, remoteParty) == 8);
static_assert(offsetof(SIPCallbackCommand, localParty) == 520);
static_assert(offsetof(SIPCallbackCommand, forwardTarget) == 1032);
static_assert(offsetof(SIPCallbackCommand, subject) == 1544);
static_assert(offsetof(SIPCallbackCommand, statusCode) == 2056);
static_assert(offsetof(SIPCallbackCommand, statusText) == 2060);
static_assert(offsetof(SIPCallbackCommand, eventType) == 2572);
static_assert(offsetof(SIPCallbackCommand, hasEarlyMedia) == 2576);
static_assert(offsetof(SIPCallbackCommand, sessionId) == 2580);
static_assert(offsetof(SIPCallbackCommand, messageBody) == 2584);
static_assert(offsetof(SIPCallbackCommand, sipMessage) == 2592);
static_assert(offsetof(SIPCallbackCommand, audioCodecName) == 2600);
static_assert(offsetof(SIPCallbackCommand, videoCodecName) == 3112);
static_assert(offsetof(SIPCallbackCommand, referTarget) == 3624);
static_assert(offsetof(SIPCallbackCommand, hasVideo) == 4136);
static_assert(offsetof(SIPCallbackCommand, messageAccount) == 4137);
static_assert(offsetof(SIPCallbackCommand, voiceUrgentNewMessages) == 4652);
static_assert(offsetof(SIPCallbackCommand, voiceUrgentOldMessages) == 4656);
static_assert(offsetof(SIPCallbackCommand, voiceNewMessages) == 4660);
static_assert(offsetof(SIPCallbackCommand, voiceOldMessages) == 4664);
static_assert(offsetof(SIPCallbackCommand, faxUrgentNewMessages) == 4668);
static_assert(offsetof(SIPCallbackCommand, faxUrgentOldMessages) == 4672);
static_assert(offsetof(SIPCallbackCommand, faxNewMessages) == 4676);
static_assert(offsetof(SIPCallbackCommand, faxOldMessages) == 4680);
static_assert(offsetof(SIPCallbackCommand, dtmfTone) == 4684);
static_assert(offsetof(SIPCallbackCommand, subscriptionId) == 4688);
static_assert(sizeof(SIPCallbackCommand) == 4696);
#pragma GCC diagnostic pop
#endif
