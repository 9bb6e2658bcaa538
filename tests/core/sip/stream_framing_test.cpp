// Framing SIP messages out of a TCP or TLS byte stream.
#include <gtest/gtest.h>

#include <string>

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
    const std::string head = "OPTIONS sip:a@b SIP/2.0\r\nCall-ID: x\r\n";
    const std::string big = std::to_string(sip::kStreamMessageMaxBytes + 1);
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
        if (c.kind == Kind::Message)
            EXPECT_EQ(frame.length, c.length) << c.name;
    }
}

}  // namespace
}  // namespace halvero::test
