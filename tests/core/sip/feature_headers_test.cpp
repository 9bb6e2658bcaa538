// The rewrite of outgoing messages by the host's added and modified headers, the
// value read out of a received message, and the Contact that names the public
// address.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/sip/feature_headers.h"
#include "core/sip/public_address_discovery.h"

namespace halvero::sip {
namespace {

// The message the tests below share, except the one on bare line feeds. Its details carry the
// cases: the Call-ID stands under its compact name i, X-Tenant is folded over two lines, and the
// body has the four bytes Content-Length gives.
const std::string kInvite =
    "INVITE sip:bob@192.0.2.7 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.0.2.4:5060;branch=z9hG4bKa1;rport\r\n"
    "From: <sip:alice@example.com>;tag=f1\r\n"
    "To: <sip:bob@192.0.2.7>\r\n"
    "i: call-1@192.0.2.4\r\n"
    "CSeq: 1 INVITE\r\n"
    "Contact: <sip:alice@192.0.2.4:5060>\r\n"
    "User-Agent: Halvero\r\n"
    "X-Tenant: a,\r\n"
    " b\r\n"
    "Content-Length: 4\r\n"
    "\r\n"
    "v=0\n";

// Number of lines whose name (before the colon) is name, in any case.
int linesNamed(const std::string& message, const std::string& name) {
    // The search starts at the first CR LF, so the start line is never counted. A compact name is
    // not matched to its long one: an i line is no Call-ID here.
    int count = 0;
    size_t at = 0;
    while ((at = message.find("\r\n", at)) != std::string::npos) {
        at += 2;
        // The length test comes first: it keeps the look at the colon inside the message when few
        // characters follow the last CR LF.
        if (message.size() >= at + name.size() + 1 &&
            strncasecmp(message.c_str() + at, name.c_str(), name.size()) == 0 &&
            message[at + name.size()] == ':')
            ++count;
    }
    return count;
}

TEST(FeatureHeaders, RewriteTable) {
    struct Case {
        const char* name;
        // An added header ends up in the message whether or not it was there, under the name
        // given, so Call-ID takes the place of the i line. A modified one only gets a new value
        // where its line exists, and that line keeps its written name: i: new@x. Content-Length is
        // an exception: adding 99 leaves the 4.
        HeaderTable add, modify;
        std::vector<std::string> present;  // whole lines the result must hold
        std::vector<std::string> absent;   // texts it must not hold
    } cases[] = {
        {"added once", {{"X-Account", "2"}}, {}, {"\r\nX-Account: 2\r\n"}, {}},
        {"added replaces an existing line, continuation included",
         {{"X-Tenant", "c"}}, {}, {"\r\nX-Tenant: c\r\n"}, {" b\r\n", "a,"}},
        {"modify User-Agent and From",
         {},
         {{"User-Agent", "Other/2"}, {"From", "<sip:carol@example.com>;tag=f9"}},
         {"\r\nUser-Agent: Other/2\r\n", "\r\nFrom: <sip:carol@example.com>;tag=f9\r\n"},
         {"Halvero", "alice@example.com>;tag=f1"}},
        {"modify a header the message lacks adds nothing", {}, {{"X-Missing", "1"}}, {},
         {"X-Missing"}},
        {"modify by long name reaches the compact line", {}, {{"Call-ID", "new@x"}},
         {"\r\ni: new@x\r\n"}, {"call-1"}},
        {"add Call-ID replaces the stack's (compact) one", {{"Call-ID", "mine@x"}}, {},
         {"\r\nCall-ID: mine@x\r\n"}, {"call-1", "\r\ni:"}},
        {"added Content-Length keeps the body's", {{"Content-Length", "99"}}, {},
         {"\r\nContent-Length: 4\r\n"}, {"99"}},
        {"nothing to do", {}, {}, {"\r\nUser-Agent: Halvero\r\n"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = rewriteHeaders(kInvite, c.add, c.modify);
        for (const auto& line : c.present)
            EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
        for (const auto& text : c.absent)
            EXPECT_EQ(out.find(text), std::string::npos) << text << "\n" << out;
        // The last eight bytes are the end of the last header line, the blank line and the four of
        // the body, so new lines must go in before the blank one.
        EXPECT_EQ(out.substr(out.size() - 8), "\r\n\r\nv=0\n");
        EXPECT_EQ(linesNamed(out, "Content-Length"), 1);
        // A second pass must find the lines of the first and replace them; appending blindly would
        // give two X-Account lines.
        EXPECT_EQ(rewriteHeaders(out, c.add, c.modify), out) << "applied twice";
    }
}

TEST(FeatureHeaders, TablesRefuseWhatWouldBreakTheMessage) {
    FeatureHeaders features;
    EXPECT_FALSE(features.apply(kInvite).has_value()) << "empty tables leave the message be";
    EXPECT_TRUE(features.addHeader("X-Account", "1"));
    // The same name again takes the place of the earlier value, and the refused empty value after
    // it changes nothing: the message gets the one line X-Account: 2.
    EXPECT_TRUE(features.addHeader("X-Account", "2"));
    EXPECT_FALSE(features.addHeader("X-Account", ""));
    EXPECT_FALSE(features.addHeader("X-Bad", "1\r\nVia: SIP/2.0/UDP evil"));
    // The explicit length of 3 carries the NUL into the string; built from the bare literal it
    // would stop there and be the valid value 1.
    EXPECT_FALSE(features.addHeader("X-Bad", std::string("1\0x", 3)));
    EXPECT_FALSE(features.addHeader("X-Bad", "1\n"));
    EXPECT_FALSE(features.addHeader("X Bad", "1"));
    EXPECT_FALSE(features.addHeader("X-Bad:", "1"));
    EXPECT_FALSE(features.modifyHeader("", "1"));
    EXPECT_FALSE(features.modifyHeader("User-Agent", "a\rb"));
    const std::string out = *features.apply(kInvite);
    EXPECT_EQ(linesNamed(out, "X-Account"), 1);
    EXPECT_NE(out.find("\r\nX-Account: 2\r\n"), std::string::npos);
    EXPECT_EQ(out.find("X-Bad"), std::string::npos);
    // Both modifyHeader calls were refused, so clearing the added headers leaves nothing to apply.
    features.clearAddHeaders();
    EXPECT_FALSE(features.apply(kInvite).has_value());
}

// A head whose lines end in LF alone is left as it is: a stream's framing (which
// takes such lines) would end it elsewhere than the rewrite's CR LF split.
TEST(FeatureHeaders, HeadWithBareLineFeedsIsLeftAlone) {
    const HeaderTable add{{"X-Account", "2"}};
    // By its bare LFs the head ends at the first empty line, and the body is the eight bytes CR LF
    // CR LF abcd. A search for CR LF CR LF would take the start of that body for the end of the
    // head.
    const std::string bare = "MESSAGE sip:b@x SIP/2.0\nCall-ID: 1\nContent-Length: 8\n\n\r\n\r\nabcd";
    EXPECT_EQ(rewriteHeaders(bare, add, {}), bare);
    const std::string mixed = "MESSAGE sip:b@x SIP/2.0\r\nCall-ID: 1\nl: 0\r\n\r\n";
    EXPECT_EQ(rewriteHeaders(mixed, add, {}), mixed);
    const std::string clean = "MESSAGE sip:b@x SIP/2.0\r\nCall-ID: 1\r\nl: 2\r\n\r\n\n\n";
    EXPECT_EQ(rewriteHeaders(clean, add, {}),
              "MESSAGE sip:b@x SIP/2.0\r\nCall-ID: 1\r\nl: 2\r\nX-Account: 2\r\n\r\n\n\n")
        << "LFs in the body are the body's";
}

TEST(FeatureHeaders, ValueOfAReceivedMessage) {
    struct Case {
        const char* name;
        const char* header;
        int length;  // of the caller's buffer
        bool found;
        const char* value;
    } cases[] = {
        {"known header, compact in the message", "Call-ID", 64, true, "call-1@192.0.2.4"},
        {"compact asked", "f", 64, true, "<sip:alice@example.com>;tag=f1"},
        {"extension, any case, folded as written", "x-tenant", 64, true, "a,\r\n b"},
        {"missing", "X-Account", 64, false, nullptr},
        {"buffer exactly the length", "CSeq", 8, false, nullptr},
        {"one more", "CSeq", 9, true, "1 INVITE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char value[64];
        std::memset(value, '#', sizeof(value));
        // The length counts the closing NUL: 1 INVITE has 8 characters, so a buffer of 8 is
        // refused rather than given a cut value, and 9 is enough.
        EXPECT_EQ(copyHeaderValue(kInvite, c.header, value, c.length), c.found);
        if (c.found)
            EXPECT_STREQ(value, c.value);
        else
            EXPECT_EQ(value[0], '#') << "left untouched";
    }
    char value[16] = "keep";
    EXPECT_FALSE(copyHeaderValue("not a SIP message", "Call-ID", value, sizeof(value)));
    EXPECT_STREQ(value, "keep");
}

TEST(PublicAddress, ContactNamesThePublicAddress) {
    const auto out = contactWithPublicAddress(kInvite, "192.0.2.4:5060", "203.0.113.9:40000");
    ASSERT_TRUE(out.has_value());
    EXPECT_NE(out->find("\r\nContact: <sip:alice@203.0.113.9:40000>\r\n"), std::string::npos);
    EXPECT_NE(out->find("Via: SIP/2.0/UDP 192.0.2.4:5060;"), std::string::npos) << "Via stays";
    EXPECT_FALSE(contactWithPublicAddress(kInvite, "192.0.2.4:506", "203.0.113.9:1"))
        << "a port that only starts the same";
    EXPECT_FALSE(contactWithPublicAddress(kInvite, "92.0.2.4:5060", "203.0.113.9:1"));
    const std::string compact = "SIP/2.0 200 OK\r\nm: <sip:a@10.0.0.1:5062;transport=udp>\r\n\r\n";
    EXPECT_EQ(*contactWithPublicAddress(compact, "10.0.0.1:5062", "198.51.100.1:9"),
              "SIP/2.0 200 OK\r\nm: <sip:a@198.51.100.1:9;transport=udp>\r\n\r\n");
}

}  // namespace
}  // namespace halvero::sip
