// Refer-To values of received REFERs: which ones we follow, and the INVITE they ask for.
#include <gtest/gtest.h>

#include "core/sip/refer_target.h"

namespace halvero::sip {
namespace {

// Each row pairs one raw Refer-To value with the parts readReferTo should return, and the loop
// compares them field by field. The refusal rows cover values that would ask for something other
// than an INVITE, add a header besides one Replaces, or put a line break or NUL into a part. The
// too-long row exceeds kReferToMaxBytes by exactly 8 bytes, the 5 of "<sip:" and the 3 of "@h>".
TEST(ReferToReader, FollowsOnlyAnInviteWithAtMostOneReplaces) {
    struct Case {
        const char* name;
        std::string value;
        // nullopt means the value is refused. Otherwise uri keeps the address as written, target
        // lacks the headers and the method parameter, and replaces is unescaped, so %40 has become
        // @.
        std::optional<ReferTarget> expected;
    } cases[] = {
        {"blind", "<sip:carol@example.org>", ReferTarget{"sip:carol@example.org", "sip:carol@example.org", ""}},
        {"display name and header parameter", "\"Carol\" <sips:carol@example.org:5061>;id=7",
         ReferTarget{"sips:carol@example.org:5061", "sips:carol@example.org:5061", ""}},
        {"bare address", " sip:carol@example.org ;x=1",
         ReferTarget{"sip:carol@example.org", "sip:carol@example.org", ""}},
        {"method INVITE is dropped, other parameters kept", "<sip:carol@h;transport=udp;method=invite;lr>",
         ReferTarget{"sip:carol@h;transport=udp;method=invite;lr", "sip:carol@h;transport=udp;lr", ""}},
        {"replaces unescaped", "<sip:carol@h?Replaces=abc%40h%3Bto-tag%3D1%3Bfrom-tag%3D2>",
         ReferTarget{"sip:carol@h?Replaces=abc%40h%3Bto-tag%3D1%3Bfrom-tag%3D2", "sip:carol@h",
                     "abc@h;to-tag=1;from-tag=2"}},
        {"other scheme", "<tel:+15551234>", std::nullopt},
        {"method BYE", "<sip:carol@h;method=BYE>", std::nullopt},
        {"method without value", "<sip:carol@h;method>", std::nullopt},
        {"Route header", "<sip:carol@h?Route=%3Csip:p@h%3E>", std::nullopt},
        {"Replaces and another header", "<sip:carol@h?Replaces=a&Subject=x>", std::nullopt},
        {"two Replaces", "<sip:carol@h?Replaces=a&Replaces=b>", std::nullopt},
        {"escaped header name", "<sip:carol@h?Re%70laces=a>", std::nullopt},
        {"escaped CR LF in Replaces", "<sip:carol@h?Replaces=a%0D%0AVia:%20x>", std::nullopt},
        {"escaped NUL in the user", "<sip:ca%00rol@h>", std::nullopt},
        {"broken escape", "<sip:carol@h?Replaces=a%4>", std::nullopt},
        {"empty Replaces", "<sip:carol@h?Replaces=>", std::nullopt},
        {"raw LF", "<sip:carol@h>\nVia: x", std::nullopt},
        {"two addresses", "<sip:carol@h>, <sip:dave@h>", std::nullopt},
        {"unclosed", "<sip:carol@h", std::nullopt},
        {"bare address with headers", "sip:carol@h?Replaces=a", std::nullopt},
        {"no host", "<sip:>", std::nullopt},
        {"too long", "<sip:" + std::string(kReferToMaxBytes, 'a') + "@h>", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = readReferTo(c.value);
        // ASSERT ends the whole test at the first mismatch. Without it, a value wrongly accepted
        // or refused would lead to reading an empty optional below.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        // A refused row has no parts to compare.
        if (!got) continue;
        EXPECT_EQ(got->uri, c.expected->uri);
        EXPECT_EQ(got->target, c.expected->target);
        EXPECT_EQ(got->replaces, c.expected->replaces);
    }
}

}  // namespace
}  // namespace halvero::sip
