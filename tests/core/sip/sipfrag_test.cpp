// Progress bodies of a REFER: what the reader takes and refuses, and what we write.
#include <gtest/gtest.h>

#include "core/sip/sipfrag.h"

namespace halvero::sip {
namespace {

// The table pairs each body with the status it must give, or with nullopt when the reader has to
// refuse it. Comparing optionals checks code, reason and refusal in one step.
TEST(SipfragReader, StatusLines) {
    using Status = std::optional<SipfragStatus>;
    // Has to stay longer than kSipfragReasonBytes, or the case that cuts it would cut nothing.
    const std::string longReason(300, 'r');
    // Bodies are std::string so that one can hold a NUL; that row gives its length, 17, because a
    // plain literal would end at the NUL.
    struct Case {
        const char* name;
        std::string body;
        Status expected;
    } cases[] = {
        {"trying", "SIP/2.0 100 Trying\r\n", SipfragStatus{100, "Trying"}},
        {"ringing with headers after it", "SIP/2.0 180 Ringing\r\nContact: <sip:b@h>\r\n\r\n",
         SipfragStatus{180, "Ringing"}},
        {"bare LF, no final line end", "SIP/2.0 486 Busy Here", SipfragStatus{486, "Busy Here"}},
        {"LF only", "SIP/2.0 183 Session Progress\n", SipfragStatus{183, "Session Progress"}},
        {"no reason", "SIP/2.0 200\r\n", SipfragStatus{200, ""}},
        {"tab and UTF-8 in the reason", "SIP/2.0 603 Nein\tdanke ✓\r\n",
         SipfragStatus{603, "Nein\tdanke ✓"}},
        {"long reason is cut", "SIP/2.0 200 " + longReason + "\r\n",
         SipfragStatus{200, longReason.substr(0, kSipfragReasonBytes)}},
        {"empty", "", std::nullopt},
        {"request line", "INVITE sip:b@h SIP/2.0\r\n", std::nullopt},
        {"other version", "SIP/3.0 200 OK\r\n", std::nullopt},
        {"lower-case version", "sip/2.0 200 OK\r\n", std::nullopt},
        {"two digits", "SIP/2.0 20 OK\r\n", std::nullopt},
        {"four digits", "SIP/2.0 2000 OK\r\n", std::nullopt},
        {"below 100", "SIP/2.0 099 Odd\r\n", std::nullopt},
        {"above 699", "SIP/2.0 700 Odd\r\n", std::nullopt},
        {"sign in the code", "SIP/2.0 +20 OK\r\n", std::nullopt},
        {"NUL in the reason", std::string("SIP/2.0 200 O\0K\r\n", 17), std::nullopt},
        {"bare CR in the reason", "SIP/2.0 200 O\rK\r\n", std::nullopt},
        {"DEL in the reason", "SIP/2.0 200 O\x7fK\r\n", std::nullopt},
        {"leading blank", " SIP/2.0 200 OK\r\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(readSipfrag(c.body), c.expected) << c.name;
}

// The run of x is four times kSipfragReadBytes, so no line end lies within the bound. The reader
// must still return the status, with its reason cut to kSipfragReasonBytes.
TEST(SipfragReader, ReadsOnlyItsBound) {
    // A status line longer than the bound is judged by what fits, not read further.
    const std::string body = "SIP/2.0 180 " + std::string(4 * kSipfragReadBytes, 'x') + "\0\r\n";
    const auto status = readSipfrag(body);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->reason.size(), kSipfragReasonBytes);
}

// Checks the exact bytes once, then that the reader gets back the code and reason that were
// written.
TEST(SipfragWriter, ReadsBack) {
    EXPECT_EQ(writeSipfrag(100, "Trying"), "SIP/2.0 100 Trying\r\n");
    EXPECT_EQ(readSipfrag(writeSipfrag(487, "Request Terminated")),
              (SipfragStatus{487, "Request Terminated"}));
}

}  // namespace
}  // namespace halvero::sip
