// Framing SIP messages out of a TCP or TLS byte stream.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/sip/feature_headers.h"
#include "core/sip/stream_framing.h"

namespace halvero::test {
namespace {

using sip::nextStreamFrame;
using Kind = sip::StreamFrame::Kind;

struct FrameCase {
    const char* name;
    std::string bytes;
    Kind kind;
    size_t length;  // for Message
};

TEST(StreamFraming, FindsWhereTheFirstMessageEnds) {
    // Holds the request line and one header, each with its CRLF, but no blank line, so a case can
    // add headers before ending the head. It is 37 bytes long: "Content-Length: 0" and two CRLFs
    // add 17 + 4 = 21, which puts the first case's end at 58.
    const std::string head = "OPTIONS sip:a@b SIP/2.0\r\nCall-ID: x\r\n";
    // One byte over the limit, so the case using it must be refused from the header alone, though
    // none of that body has arrived.
    const std::string big = std::to_string(sip::kStreamMessageMaxBytes + 1);
    // Incomplete stands for input that more bytes could still turn into a message; Unframable for
    // input where no message end can be found or the limit is passed, whatever follows. A missing
    // Content-Length therefore counts as Unframable only once the blank line has ended the head.
    const FrameCase cases[] = {
        {"no body", head + "Content-Length: 0\r\n\r\n", Kind::Message, head.size() + 21},
        {"body and the next message", head + "Content-Length: 3\r\n\r\nabcINVITE", Kind::Message,
         head.size() + 24},
        {"compact name, any case, blanks", head + "l :  2 \r\n\r\nab", Kind::Message, head.size() + 13},
        {"lines ending in LF alone", "OPTIONS sip:a@b SIP/7.0\nContent-Length: 1\n\nz", Kind::Message, 44},
        {"body not all here", head + "Content-Length: 5\r\n\r\nab", Kind::Incomplete, 0},
        {"head not all here", head + "Content-Len", Kind::Incomplete, 0},
        {"no Content-Length", head + "\r\n", Kind::Unframable, 0},
        {"two Content-Lengths", head + "Content-Length: 0\r\nl: 0\r\n\r\n", Kind::Unframable, 0},
        {"Content-Length not a number", head + "Content-Length: 1x\r\n\r\nab", Kind::Unframable, 0},
        {"body past the limit", head + "Content-Length: " + big + "\r\n\r\n", Kind::Unframable, 0},
        {"head past the limit", head + std::string(sip::kStreamMessageMaxBytes, 'a'),
         Kind::Unframable, 0},
        {"a value naming Content-Length", head + "Subject: Content-Length: 9\r\nl: 0\r\n\r\n",
         Kind::Message, head.size() + 36},
    };
    for (const auto& c : cases) {
        const sip::StreamFrame frame = nextStreamFrame(c.bytes);
        EXPECT_EQ(frame.kind, c.kind) << c.name;
        // The length is compared for whole messages only; the zeros in the other cases are
        // fillers.
        if (c.kind == Kind::Message)
            EXPECT_EQ(frame.length, c.length) << c.name;
    }
}

// What a connection gets in place of a message the stack writes: the host's tables
// make the head longer or shorter, and the result still frames, with its body.
TEST(StreamFraming, RewrittenMessageStillFramesWithItsBody) {
    // The body is 5 + 4 + 2 = 11 bytes and has a blank line inside it, so a split at the last
    // blank line instead of the first would cut it wrongly.
    const std::string message =
        "MESSAGE sip:bob@192.0.2.7 SIP/2.0\r\nVia: SIP/2.0/TCP 192.0.2.4:5060;branch=z9hG4bKa\r\n"
        "User-Agent: Halvero\r\nX-Long: " + std::string(300, 'a') + "\r\n"
        "Content-Type: text/plain\r\nContent-Length: 11\r\n\r\nhello\r\n\r\nyo";
    // Adds a header the message lacks, making the head about 2000 bytes longer, while shrink
    // replaces the 300-byte X-Long value with a single byte.
    const sip::HeaderTable grow{{"X-Account", std::string(2000, 'b')}};
    const sip::HeaderTable shrink{{"X-Long", "c"}};
    const struct {
        const char* name;
        std::string message;
        // Returns the new text, or nullopt to leave the message alone. The lambdas hold the tables
        // by reference, so the tables must outlive the cases.
        sip::MessageRewrite rewrite;
        bool rewritten;
    } cases[] = {
        {"the head grows", message,
         [&](std::string_view m) { return std::optional(sip::rewriteHeaders(m, grow, {})); }, true},
        {"the head shrinks", message,
         [&](std::string_view m) { return std::optional(sip::rewriteHeaders(m, {}, shrink)); }, true},
        {"a Content-Length the tables ask for is the body's",
         message,
         [&](std::string_view m) {
             // The table asks for 0 while the body has 11 bytes. The checks below still expect a
             // frame of 11 body bytes, so the table's value must not win.
             return std::optional(sip::rewriteHeaders(m, {{"Content-Length", "0"}}, {}));
         },
         true},
        {"nothing to change", message, [](std::string_view) { return std::nullopt; }, false},
        {"a rewrite that loses the body is not sent", message,
         [](std::string_view m) { return std::optional(std::string(m.substr(0, m.size() - 2))); },
         false},
        {"a rewrite that changes the body is not sent", message,
         [](std::string_view m) {
             std::string out(m);
             // Turns "yo" into "yz" with the size unchanged. The result would still frame
             // correctly, so only comparing the body itself can reject it.
             out.back() = 'z';
             return std::optional(out);
         },
         false},
        {"a rewrite past the framing limit is not sent", message,
         [&](std::string_view m) {
             // The header value alone is as long as the limit, so with its name and the rest of
             // the message the result must exceed it.
             return std::optional(sip::rewriteHeaders(
                 m, {{"X-Huge", std::string(sip::kStreamMessageMaxBytes, 'h')}}, {}));
         },
         false},
        {"two messages in one buffer are not touched", message + message,
         [&](std::string_view m) { return std::optional(sip::rewriteHeaders(m, grow, {})); }, false},
        {"a message without Content-Length is not touched",
         "MESSAGE sip:b@x SIP/2.0\r\nCall-ID: 1\r\n\r\n",
         [&](std::string_view m) { return std::optional(sip::rewriteHeaders(m, grow, {})); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> out = sip::rewriteStreamMessage(c.message, c.rewrite);
        // A mismatch ends the whole test here, so later cases don't run. Cases that expect no
        // rewrite have nothing more to check and leave by the continue below.
        ASSERT_EQ(out.has_value(), c.rewritten);
        if (!out)
            continue;
        const sip::StreamFrame frame = nextStreamFrame(*out);
        EXPECT_EQ(frame.kind, Kind::Message);
        // The frame must cover the output exactly: a shorter one would leave body bytes to be read
        // as the start of the next message, a longer one would swallow part of it.
        EXPECT_EQ(frame.length, out->size());
        EXPECT_EQ(frame.bodyBytes, 11u);
        EXPECT_EQ(out->substr(out->size() - 11), "hello\r\n\r\nyo");
        // The stream goes on: the next message frames right after it.
        const sip::StreamFrame next = nextStreamFrame(*out + message);
        // With a second message appended, the first frame must still end at the same byte.
        EXPECT_EQ(next.length, out->size());
    }
}

}  // namespace
}  // namespace halvero::test
