// The event-record getters: buffer limits, the terminating NUL, null buffers and a
// record without a message body.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/shell/event_record.h"

namespace {

using Getter = bool (*)(const SIPCallbackCommand&, char*, int);

// Runs the getters over SIPCallbackCommand records built on the stack and filled through their
// setters or fields. A table drives the five text getters through one function pointer type, so
// each meets the same refusals and the same copy check. The other tests take the edges that table
// leaves out: a record with no body, texts that fill a buffer to its last byte, and the getters
// that return plain values.
TEST(EventRecord, TextGettersRefuseShortOrNullBuffersAndTerminateWhatTheyCopy) {
  SIPCallbackCommand record;
  record.setRemoteParty("bob@example.org");
  record.setStatusText("Busy Here");
  record.setReferTarget("sip:carol@example.org");
  record.setSubject("hello");
  record.setMessageBody("a message");
  const struct {
    const char* name;
    Getter get;
    int minimum;
    const char* text;
  } cases[] = {
      {"remote party", event_record::getRemoteParty, 512, "bob@example.org"},
      {"status text", event_record::getStatusText, 512, "Busy Here"},
      {"refer target", event_record::getReferTarget, 512, "sip:carol@example.org"},
      {"subject", event_record::getSubject, 512, "hello"},
      {"message body", event_record::getMessageBody, 4096, "a message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string buffer(5000, 'x');
    // The limit applies to the buffer's size and not to the text: 511 bytes would hold "Busy Here"
    // easily, yet the call must fail and write nothing.
    EXPECT_FALSE(c.get(record, buffer.data(), c.minimum - 1));
    EXPECT_EQ(buffer, std::string(5000, 'x'));  // untouched
    EXPECT_FALSE(c.get(record, nullptr, c.minimum));
    // A reused buffer full of an earlier text still reads back exactly the new text.
    ASSERT_TRUE(c.get(record, buffer.data(), c.minimum));
    EXPECT_STREQ(buffer.c_str(), c.text);
  }
}

TEST(EventRecord, MessageBodyOfARecordWithoutOneIsEmpty) {
  SIPCallbackCommand record;
  ASSERT_EQ(record.messageBody, nullptr);
  std::string buffer(4096, 'x');
  EXPECT_TRUE(event_record::getMessageBody(record, buffer.data(), 4096));
  EXPECT_EQ(buffer[0], '\0');
}

TEST(EventRecord, LongestTextsFitWithTheirNul) {
  SIPCallbackCommand record;
  // 511 characters plus the NUL fill the 512-byte minimum exactly, as 4095 plus the NUL fill the
  // 4096 of the body.
  const std::string party(511, 'p');
  const std::string body(4095, 'b');
  record.setRemoteParty(party.c_str());
  record.setMessageBody(body.c_str());
  std::string buffer(4096, 'x');
  ASSERT_TRUE(event_record::getRemoteParty(record, buffer.data(), 512));
  // The buffer goes on with 'x' after byte 511, so a length of 511 also shows that the NUL landed
  // on the last allowed byte.
  EXPECT_EQ(std::strlen(buffer.c_str()), 511u);
  ASSERT_TRUE(event_record::getMessageBody(record, buffer.data(), 4096));
  EXPECT_EQ(std::string(buffer.c_str()), body);
}

TEST(EventRecord, ValueGettersReadTheirFields) {
  SIPCallbackCommand record;
  record.eventType = SIP_EVENT_INVITE_ANSWERED;
  record.sessionId = 42;
  record.statusCode = 200;
  record.hasEarlyMedia = 1;
  record.hasVideo = 1;
  record.subscriptionId = 9;
  // The bare 6 pins the number behind SIP_EVENT_INVITE_ANSWERED, so renumbering the enum fails
  // here.
  EXPECT_EQ(event_record::getEventType(record), 6u);
  EXPECT_EQ(event_record::getSessionId(record), 42);
  EXPECT_EQ(event_record::getStatusCode(record), 200);
  EXPECT_EQ(event_record::getHasEarlyMedia(record), 1);
  EXPECT_EQ(event_record::getHasVideo(record), 1);
  EXPECT_EQ(event_record::getSubscriptionId(record), 9);
}

}  // namespace
