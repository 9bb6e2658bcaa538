/*
 * Gives handlers the fields of a core event record: numbers are returned directly, texts are
 * copied into the caller's buffer. The text getters share one bounded copy and differ only in the
 * field, its size and the smallest buffer accepted.
 */
#include "app/shell/event_record.h"

#include <algorithm>
#include <cstring>

namespace event_record {
namespace {

// field may be unterminated in a damaged record: never read past its size.
bool CopyText(const char* field, std::size_t fieldSize, int minimumLength, char* buffer, int bufferLength) {
  // Refusing short buffers first also stops zero and negative lengths, which the casts to size_t
  // below would turn into huge ones.
  if (!buffer || bufferLength < minimumLength) return false;
  std::size_t length = 0;
  // fieldSize must be at least 1, or the subtraction wraps. An unterminated field of 512 bytes
  // measures 512 and is cut to 511, so the NUL still fits a 512-byte buffer.
  if (field) length = std::min(strnlen(field, fieldSize), fieldSize - 1);
  if (length > static_cast<std::size_t>(bufferLength) - 1) length = static_cast<std::size_t>(bufferLength) - 1;
  if (length) std::memcpy(buffer, field, length);
  buffer[length] = '\0';
  return true;
}

}  // namespace

unsigned int getEventType(const SIPCallbackCommand& r) { return static_cast<unsigned int>(r.eventType); }
int getSessionId(const SIPCallbackCommand& r) { return r.sessionId; }
int getStatusCode(const SIPCallbackCommand& r) { return r.statusCode; }
unsigned char getHasEarlyMedia(const SIPCallbackCommand& r) { return r.hasEarlyMedia; }
unsigned char getHasVideo(const SIPCallbackCommand& r) { return r.hasVideo; }
int getSubscriptionId(const SIPCallbackCommand& r) { return r.subscriptionId; }

// sizeof gives the read limit only while the text is an array inside the record; for a pointer it
// would be the pointer's own size, so getMessageBody passes its limit explicitly.
bool getRemoteParty(const SIPCallbackCommand& r, char* buffer, int bufferLength) {
  return CopyText(r.remoteParty, sizeof r.remoteParty, SIPCallbackCommand::kTextSize, buffer, bufferLength);
}
bool getLocalParty(const SIPCallbackCommand& r, char* buffer, int bufferLength) {
  return CopyText(r.localParty, sizeof r.localParty, SIPCallbackCommand::kTextSize, buffer, bufferLength);
}
bool getStatusText(const SIPCallbackCommand& r, char* buffer, int bufferLength) {
  return CopyText(r.statusText, sizeof r.statusText, SIPCallbackCommand::kTextSize, buffer, bufferLength);
}
bool getReferTarget(const SIPCallbackCommand& r, char* buffer, int bufferLength) {
  return CopyText(r.referTarget, sizeof r.referTarget, SIPCallbackCommand::kTextSize, buffer, bufferLength);
}
bool getSubject(const SIPCallbackCommand& r, char* buffer, int bufferLength) {
  return CopyText(r.subject, sizeof r.subject, SIPCallbackCommand::kTextSize, buffer, bufferLength);
}
bool getMessageBody(const SIPCallbackCommand& r, char* buffer, int bufferLength) {
  // The heap text is at most 4,095 characters by the record's own setter.
  return CopyText(r.messageBody, r.messageBody ? SIPCallbackCommand::kHeapTextSize : 1,
                  SIPCallbackCommand::kHeapTextSize, buffer, bufferLength);
}

}  // namespace event_record
