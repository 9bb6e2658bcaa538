#pragma once
// Reading the core's event records. The application reads a record only through these,
// so it depends on the record's layout but never on code of the core library. The
// record stays owned by the frame's event routing; the getters copy what a handler keeps.
//
// Thread: any; a record is read by one thread at a time.

#include <halvero/sip_callback_command.h>

namespace event_record {

unsigned int getEventType(const SIPCallbackCommand& record);
int getSessionId(const SIPCallbackCommand& record);
int getStatusCode(const SIPCallbackCommand& record);
unsigned char getHasEarlyMedia(const SIPCallbackCommand& record);
unsigned char getHasVideo(const SIPCallbackCommand& record);
int getSubscriptionId(const SIPCallbackCommand& record);

// Text getters: false, buffer untouched, for a null buffer or one shorter than the
// minimum (512 bytes; 4,096 for the message body). Otherwise the text and its
// terminating NUL are copied and the result is true. A record without a message body
// gives an empty text.
bool getRemoteParty(const SIPCallbackCommand& record, char* buffer, int bufferLength);
// The local party: in a pager event (20, 21) the message's target.
bool getLocalParty(const SIPCallbackCommand& record, char* buffer, int bufferLength);
bool getStatusText(const SIPCallbackCommand& record, char* buffer, int bufferLength);
bool getReferTarget(const SIPCallbackCommand& record, char* buffer, int bufferLength);
bool getSubject(const SIPCallbackCommand& record, char* buffer, int bufferLength);
bool getMessageBody(const SIPCallbackCommand& record, char* buffer, int bufferLength);

}  // namespace event_record
