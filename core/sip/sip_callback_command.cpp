/*
 * Stores the data of a SIP callback in plain character fields and numbers. Short texts live in
 * fixed arrays inside the object; the message body and the SIP message live in heap buffers that
 * the object owns and creates when they are first set. The text setters go through copyFixed or
 * copyHeap, which refuse a null or overlong text whole instead of cutting it, so the earlier value
 * stays.
 */
#include "core/api/include/halvero/sip_callback_command.h"

#include <cstring>

namespace {

// Copies text with its NUL into a field of fieldSize bytes; a null text or one that
// does not fit leaves the field as it was.
void copyFixed(char* field, std::size_t fieldSize, const char* text) {
    if (text == nullptr) return;
    // strnlen reads at most fieldSize bytes, even from a text without a NUL. For a field of 8
    // bytes, 7 characters fit and 8 are refused.
    const std::size_t length = ::strnlen(text, fieldSize);
    if (length >= fieldSize) return;
    std::memcpy(field, text, length + 1);
}

// The field must be null or hold a buffer from new char[], because it is deleted here. Each buffer
// has the full kHeapTextSize, however short the text.
void copyHeap(char*& field, const char* text) {
    if (text == nullptr) return;
    const std::size_t length = ::strnlen(text, SIPCallbackCommand::kHeapTextSize);
    if (length >= SIPCallbackCommand::kHeapTextSize) return;
    // The trailing () zero-fills the buffer, which supplies the NUL that the copy below leaves
    // out. Allocating and copying before the delete keeps the old text if new throws.
    char* buffer = new char[SIPCallbackCommand::kHeapTextSize]();
    std::memcpy(buffer, text, length);
    delete[] field;  // a second set replaces the first text instead of leaking it
    field = buffer;
}

}  // namespace

// Both heap pointers start null so that the first set and the destructor can delete them without
// harm. dtmfTone starts at -1, which keeps a tone of 0 distinct from none.
SIPCallbackCommand::SIPCallbackCommand()
    : remoteParty{},
      localParty{},
      forwardTarget{},
      subject{},
      statusCode(0),
      statusText{},
      eventType(0),
      hasEarlyMedia(0),
      sessionId(0),
      messageBody(nullptr),
      sipMessage(nullptr),
      audioCodecName{},
      videoCodecName{},
      referTarget{},
      hasVideo(0),
      messageAccount{},
      voiceUrgentNewMessages(0),
      voiceUrgentOldMessages(0),
      voiceNewMessages(0),
      voiceOldMessages(0),
      faxUrgentNewMessages(0),
      faxUrgentOldMessages(0),
      faxNewMessages(0),
      faxOldMessages(0),
      dtmfTone(-1),
      subscriptionId(0) {}

SIPCallbackCommand::~SIPCallbackCommand() {
    delete[] messageBody;
    delete[] sipMessage;
}

void SIPCallbackCommand::setRemoteParty(const char* text) { copyFixed(remoteParty, kTextSize, text); }
void SIPCallbackCommand::setLocalParty(const char* text) { copyFixed(localParty, kTextSize, text); }
void SIPCallbackCommand::setForwardTarget(const char* text) { copyFixed(forwardTarget, kTextSize, text); }
void SIPCallbackCommand::setSubject(const char* text) { copyFixed(subject, kTextSize, text); }
void SIPCallbackCommand::setStatusText(const char* text) { copyFixed(statusText, kTextSize, text); }
void SIPCallbackCommand::setAudioCodecName(const char* text) { copyFixed(audioCodecName, kTextSize, text); }
void SIPCallbackCommand::setVideoCodecName(const char* text) { copyFixed(videoCodecName, kTextSize, text); }
void SIPCallbackCommand::setReferTarget(const char* text) { copyFixed(referTarget, kTextSize, text); }
void SIPCallbackCommand::setMessageAccount(const char* text) { copyFixed(messageAccount, kTextSize, text); }
void SIPCallbackCommand::setMessageBody(const char* text) { copyHeap(messageBody, text); }
void SIPCallbackCommand::setSipMessage(const char* text) { copyHeap(sipMessage, text); }
