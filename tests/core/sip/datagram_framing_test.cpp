// How much of a UDP datagram is its SIP message.
#include <gtest/gtest.h>

#include <string>

#include "core/sip/datagram_framing.h"

namespace halvero::test {
namespace {

struct DatagramCase {
    const char* name;
    std::string datagram;
    size_t kept;
};

TEST(DatagramFraming, EndsAtTheContentLength) {
    const std::string head = "INVITE sip:a@b SIP/2.0\r\nCall-ID: x\r\n";
    const std::string sdp = "v=0\r\nm=audio 4000 RTP/AVP 0\r\n";
    const std::string empty = head + "Content-Length: 0\r\n\r\n";
    const std::string two = head + "l: 2\r\n\r\n";
    // A STUN header whose bytes go on to read as a head with an empty body.
    const std::string stun = std::string("\x00\x01\x00\x00\x21\x12\xa4\x42", 8) + "\r\nl: 0\r\n\r\nINVITE";
    const DatagramCase cases[] = {
        {"offer behind an empty body", empty + sdp, empty.size()},
        {"bytes behind a short body", two + "abcdef", two.size() + 2},
        {"body exactly as long", two + "ab", two.size() + 2},
        {"no Content-Length: the rest is the body", head + "\r\n" + sdp, head.size() + 2 + sdp.size()},
        {"Content-Length past the datagram", two + "a", two.size() + 1},
        {"Content-Length twice", head + "l: 0\r\nl: 2\r\n\r\nab", head.size() + 16},
        {"no end of head", head, head.size()},
        {"STUN", stun, stun.size()},
        {"keep-alive", "\r\n\r\n", 4},
        {"nothing", "", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sip::datagramMessageLength(c.datagram), c.kept) << c.name;
}

}  // namespace
}  // namespace halvero::test
