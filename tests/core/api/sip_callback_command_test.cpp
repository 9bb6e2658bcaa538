/*
 * Checks the record that carries an event to the host: its starting values, its text setters and
 * its destruction. Short texts live in arrays inside the record, while the message body and the
 * SIP message are heap buffers that the record owns. Setters refuse a text that is too long
 * instead of cutting it, so a reader sees a whole text or none of the new one. Tables of member
 * pointers run the same checks over all setters of a kind.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include <halvero/sip_callback_command.h>

namespace {

TEST(SipCallbackCommand, StartsEmptyWithNoToneAndNoHeapTexts) {
    auto record = std::make_unique<SIPCallbackCommand>();
    // Zero cannot stand for no tone, because 0 is the code of the digit 0.
    EXPECT_EQ(record->dtmfTone, -1);
    EXPECT_EQ(record->eventType, 0);
    EXPECT_EQ(record->sessionId, 0);
    EXPECT_EQ(record->statusCode, 0);
    EXPECT_EQ(record->subscriptionId, 0);
    EXPECT_EQ(record->hasEarlyMedia, 0);
    EXPECT_EQ(record->hasVideo, 0);
    EXPECT_EQ(record->messageBody, nullptr);
    EXPECT_EQ(record->sipMessage, nullptr);
    for (const char* field : {record->remoteParty, record->localParty, record->forwardTarget,
                              record->subject, record->statusText, record->audioCodecName,
                              record->videoCodecName, record->referTarget, record->messageAccount}) {
        // Every byte is checked, not just the first, so leftovers behind the terminator would
        // show. The assertion stops at the first wrong byte instead of reporting hundreds.
        for (int i = 0; i < SIPCallbackCommand::kTextSize; ++i) ASSERT_EQ(field[i], 0);
    }
    for (int count : {record->voiceUrgentNewMessages, record->voiceUrgentOldMessages,
                      record->voiceNewMessages, record->voiceOldMessages, record->faxUrgentNewMessages,
                      record->faxUrgentOldMessages, record->faxNewMessages, record->faxOldMessages})
        EXPECT_EQ(count, 0);
}

// Ties a setter to the array it must fill, so that a setter writing into a neighbouring field
// fails under the name of its own row. The array size is part of the pointer type, so a field of
// another size would not compile here.
struct FixedText {
    const char* name;
    void (SIPCallbackCommand::*set)(const char*);
    char (SIPCallbackCommand::*field)[SIPCallbackCommand::kTextSize];
};

const FixedText kFixedTexts[] = {
    {"remoteParty", &SIPCallbackCommand::setRemoteParty, &SIPCallbackCommand::remoteParty},
    {"localParty", &SIPCallbackCommand::setLocalParty, &SIPCallbackCommand::localParty},
    {"forwardTarget", &SIPCallbackCommand::setForwardTarget, &SIPCallbackCommand::forwardTarget},
    {"subject", &SIPCallbackCommand::setSubject, &SIPCallbackCommand::subject},
    {"statusText", &SIPCallbackCommand::setStatusText, &SIPCallbackCommand::statusText},
    {"audioCodecName", &SIPCallbackCommand::setAudioCodecName, &SIPCallbackCommand::audioCodecName},
    {"videoCodecName", &SIPCallbackCommand::setVideoCodecName, &SIPCallbackCommand::videoCodecName},
    {"referTarget", &SIPCallbackCommand::setReferTarget, &SIPCallbackCommand::referTarget},
    {"messageAccount", &SIPCallbackCommand::setMessageAccount, &SIPCallbackCommand::messageAccount},
};

// Each fixed text keeps 511 characters, drops 512 (the field stays as it was, empty
// on a new record), and ignores null.
TEST(SipCallbackCommand, FixedTextSettersKeepAtMost511Characters) {
    // With 512 bytes per field and one taken by the terminator, 511 characters is the longest text
    // that fits.
    const std::string atLimit(511, 'a');
    const std::string overLimit(512, 'b');
    for (const FixedText& text : kFixedTexts) {
        SCOPED_TRACE(text.name);
        SIPCallbackCommand record;
        // The array is part of the record, so this pointer stays valid across all the set calls
        // below.
        char* field = record.*text.field;

        (record.*text.set)(atLimit.c_str());
        EXPECT_EQ(std::string(field), atLimit);

        (record.*text.set)(overLimit.c_str());
        EXPECT_EQ(std::string(field), atLimit) << "a text that does not fit leaves the field as it was";
        (record.*text.set)(nullptr);
        EXPECT_EQ(std::string(field), atLimit);

        // On a new record the refused text must leave the field empty, which also rules out a
        // partial copy before the length check.
        SIPCallbackCommand fresh;
        (fresh.*text.set)(overLimit.c_str());
        EXPECT_EQ((fresh.*text.field)[0], '\0');
    }
}

// The heap texts take up to 4,095 characters into a zeroed 4,096-byte buffer; longer or
// null texts leave them null. Run under the address sanitizer, this also shows that
// destruction frees both buffers and that a second set frees the first.
TEST(SipCallbackCommand, HeapTextSettersKeepAtMost4095Characters) {
    using Setter = void (SIPCallbackCommand::*)(const char*);
    using Field = char* SIPCallbackCommand::*;
    // Unlike the fixed texts, these fields are plain pointers, so null can tell a text never set
    // from one set to nothing.
    const struct {
        const char* name;
        Setter set;
        Field field;
    } heapTexts[] = {
        {"messageBody", &SIPCallbackCommand::setMessageBody, &SIPCallbackCommand::messageBody},
        {"sipMessage", &SIPCallbackCommand::setSipMessage, &SIPCallbackCommand::sipMessage},
    };
    const std::string atLimit(4095, 'm');
    const std::string overLimit(4096, 'n');
    for (const auto& text : heapTexts) {
        SCOPED_TRACE(text.name);
        {
            // Each case has its own block, so the record is destroyed at its end and the sanitizer
            // sees every buffer released.
            SIPCallbackCommand record;
            (record.*text.set)(overLimit.c_str());
            EXPECT_EQ(record.*text.field, nullptr);
            (record.*text.set)(nullptr);
            EXPECT_EQ(record.*text.field, nullptr);
        }
        {
            // Two sets in a row make the second replace a buffer already owned; the short first
            // text would leak if it were not freed.
            SIPCallbackCommand record;
            (record.*text.set)("short");
            (record.*text.set)(atLimit.c_str());
            ASSERT_NE(record.*text.field, nullptr);
            EXPECT_EQ(std::string(record.*text.field), atLimit);
            // Index 4095 is the last byte of the buffer, so the longest text still ends in a
            // terminator.
            EXPECT_EQ((record.*text.field)[4095], '\0');
        }
        {
            SIPCallbackCommand record;
            (record.*text.set)("");
            // An empty text gets a buffer of its own and is not treated like null.
            ASSERT_NE(record.*text.field, nullptr);
            EXPECT_EQ((record.*text.field)[0], '\0');
        }
    }
}

TEST(SipCallbackCommand, IsDestroyedThroughItsVirtualDestructor) {
    // Both heap texts are set so that the destructor has two buffers to free. The checks are left
    // to the sanitizer; without it the test only shows that nothing crashes.
    auto* record = new SIPCallbackCommand;
    record->setMessageBody("hello");
    record->setSipMessage("INVITE sip:bob@example.com SIP/2.0\r\n");
    delete record;  // the address sanitizer reports a leak or a mismatched free here
}

}  // namespace
