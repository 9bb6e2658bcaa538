// Reading received descriptions: structure, tolerance of line endings, limits, and the
// SDES crypto values.
#include <gtest/gtest.h>

#include <string>

#include "core/sip/sdp_crypto.h"
#include "core/sip/sdp_description.h"

namespace halvero::sip {
namespace {

// Forty base64 characters give 30 bytes, the 16-byte key and 14-byte salt that the AES_CM_128
// suites take. The rows below shorten or alter this text to get keys of the wrong size.
constexpr const char* kKey = "WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz";  // RFC 4568's example key
constexpr const char* kOtherKey = "NzB4d1BINUAvLEw6UzF3WSJ+PSdFcGdUJShpX1Zj";

// Expects text with bare LF; a CR already present would be doubled.
std::string withCrLf(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Attributes before the first m= line belong to the session, later ones to the m= line above them.
// The text mixes in things the parser has to step over: a second c= line, a line of unknown type,
// a map for number 55 that no m= line lists, and "*" where a payload number is expected.
constexpr const char* kAudioVideo =
    "v=0\n"
    "o=- 1 1 IN IP4 192.0.2.1\n"
    "s=-\n"
    "c=IN IP4 192.0.2.1\n"
    "c=IN IP4 192.0.2.99\n"
    "a=recvonly\n"
    "t=0 0\n"
    "x-unknown line\n"
    "m=audio 4000 RTP/AVP 0 97 101\n"
    "a=rtpmap:97 iLBC/8000\n"
    "a=fmtp:97 mode=30\n"
    "a=rtpmap:101 telephone-event/8000\n"
    "a=fmtp:101   0-15  \n"
    "a=rtpmap:55 ghost/8000\n"
    "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:abc\n"
    "a=inactive\n"
    "m=video 5000/2 RTP/AVP 34 * 96\n"
    "c=IN IP4 233.252.0.1/127\n"
    "a=rtpmap:96 H264/90000\n"
    "a=fmtp:96 profile-level-id=42e01f;packetization-mode=1\n"
    "m=application 0 UDP/BFCP *\n";

TEST(SdpDescriptionParse, ReadsLevelsFormatsAndAttributes) {
    // Both line endings must give the same result, so the same checks run on each.
    for (const std::string& text : {std::string(kAudioVideo), withCrLf(kAudioVideo)}) {
        const auto description = SdpDescription::parse(text);
        ASSERT_TRUE(description.has_value());
        EXPECT_EQ("192.0.2.1", description->connectionAddress);  // the first c= of a level
        EXPECT_EQ(SdpDirection::RecvOnly, description->direction);
        ASSERT_EQ(3u, description->media.size());

        const SdpMedia& audio = description->media[0];
        EXPECT_EQ("audio", audio.name);
        EXPECT_EQ(4000, audio.port);
        EXPECT_EQ("RTP/AVP", audio.protocol);
        // A media line without its own c= stays empty here instead of receiving a copy of the
        // session's address. Code that needs the address has to fall back to the session itself.
        EXPECT_EQ("", audio.connectionAddress);
        // The formats are 0, 97 and 101 from the m= line; the map for 55 adds none.
        ASSERT_EQ(3u, audio.formats.size());
        EXPECT_EQ("PCMU", audio.formats[0].encodingName);  // static number without rtpmap
        EXPECT_EQ(8000, audio.formats[0].clockRateHz);
        EXPECT_EQ(97, audio.formats[1].payloadType);
        EXPECT_EQ("iLBC", audio.formats[1].encodingName);
        EXPECT_EQ("mode=30", audio.formats[1].formatParameters);
        EXPECT_EQ("telephone-event", audio.formats[2].encodingName);
        // The spaces around the value in the text are trimmed.
        EXPECT_EQ("0-15", audio.formats[2].formatParameters);
        ASSERT_EQ(1u, audio.cryptoValues.size());
        // The value is stored unread: "abc" is far too short for a key, yet the parser keeps it.
        // Judging it is left to parseCryptoAttribute.
        EXPECT_EQ("1 AES_CM_128_HMAC_SHA1_80 inline:abc", audio.cryptoValues[0]);
        EXPECT_EQ(SdpDirection::Inactive, audio.direction);

        const SdpMedia& video = description->media[1];
        EXPECT_EQ(5000, video.port);
        EXPECT_EQ("233.252.0.1", video.connectionAddress);
        ASSERT_EQ(2u, video.formats.size());  // "*" is not a payload number
        EXPECT_EQ("H263", video.formats[0].encodingName);
        EXPECT_EQ("H264", video.formats[1].encodingName);
        EXPECT_EQ(90000, video.formats[1].clockRateHz);
        EXPECT_EQ("profile-level-id=42e01f;packetization-mode=1", video.formats[1].formatParameters);
        // The session's recvonly is not copied down. Unstated lets a reader tell a silent media
        // line from one that states its own direction.
        EXPECT_EQ(SdpDirection::Unstated, video.direction);

        // A line with port 0 still takes its place in media, so positions match the order of the
        // m= lines.
        EXPECT_EQ(0, description->media[2].port);
        EXPECT_TRUE(description->media[2].formats.empty());
    }
}

TEST(SdpDescriptionParse, RefusesMalformedOrOversizedText) {
    std::string manyMedia = "v=0\n";
    // The <= makes one line more than the limit allows.
    for (std::size_t i = 0; i <= SdpDescription::kMaxMediaLines; ++i) manyMedia += "m=audio 4000 RTP/AVP 0\n";
    // The "v=0" line adds 4 bytes to a filler of exactly kMaxTextBytes, so the text is 4 bytes
    // over. Unknown lines are tolerated elsewhere, which leaves the length as the reason for
    // refusal.
    std::string huge = "v=0\n" + std::string(SdpDescription::kMaxTextBytes, 'a');
    const struct {
        const char* scenario;
        std::string text;
    } rows[] = {
        {"empty", ""},
        {"only_blank_lines", "\r\n\n"},
        {"no_version_first", "o=- 1 1 IN IP4 192.0.2.1\nv=0\n"},
        {"media_without_port", "v=0\nm=audio\n"},
        {"media_port_not_a_number", "v=0\nm=audio x4000 RTP/AVP 0\n"},
        {"media_port_too_big", "v=0\nm=audio 65536 RTP/AVP 0\n"},
        {"media_port_negative", "v=0\nm=audio -2 RTP/AVP 0\n"},
        {"media_without_protocol", "v=0\nm=audio 4000\n"},
        {"too_many_media_lines", manyMedia},
        {"too_long", huge},
    };
    for (const auto& row : rows) {
        EXPECT_FALSE(SdpDescription::parse(row.text).has_value()) << row.scenario;
    }
}

// Overlong lists are cut at their limit and the description still parses, unlike too many media
// lines or too much text, which refuse it.
TEST(SdpDescriptionParse, KeepsWithinLimitsOnLongLists) {
    std::string text = "v=0\nm=audio 4000 RTP/AVP";
    // The numbers run from 0 to 127 and then from 0 to 71 again, so each stays within the payload
    // range.
    for (int i = 0; i < 200; ++i) text += " " + std::to_string(i % 128);
    text += "\n";
    for (int i = 0; i < 40; ++i) text += "a=crypto:" + std::to_string(i) + " X inline:y\n";
    // A number out of range, a map without a name, a map with an empty name and an empty fmtp must
    // all be ignored without failing the parse.
    text += "a=rtpmap:999 big/8000\na=rtpmap:0\na=rtpmap:8 /8000\na=fmtp:\n";
    const auto description = SdpDescription::parse(text);
    ASSERT_TRUE(description.has_value());
    const SdpMedia& audio = description->media[0];
    EXPECT_EQ(SdpDescription::kMaxFormatsPerMedia, audio.formats.size());
    EXPECT_EQ(SdpDescription::kMaxCryptoPerMedia, audio.cryptoValues.size());
    // The list starts at 0, so index 8 holds payload 8, which keeps its static name although
    // "a=rtpmap:8 /8000" tried to map it.
    EXPECT_EQ("PCMA", audio.formats[8].encodingName);  // a map without a name changes nothing
}

TEST(SdpCryptoAttribute, ReadsTagSuiteAndInlineKey) {
    const std::string key(kKey);
    const std::string other(kOtherKey);
    const struct {
        const char* scenario;
        std::string value;
        int tag;
        // 2 stands for the _80 suite, 1 for the _32 suite and 0 for a value that can't be used. In
        // that last case the key is empty, but a readable tag is still reported.
        int suite;
        std::string key;
    } rows[] = {
        {"suite_80_with_lifetime_and_mki", "1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|2^20|1:4", 1, 2, key},
        {"suite_32_lower_case_words", "7 aes_cm_128_hmac_sha1_32 INLINE:" + key, 7, 1, key},
        {"decimal_lifetime", "2 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|1048576", 2, 2, key},
        {"mki_only", "2 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|5:2", 2, 2, key},
        {"last_key_with_session_parameters",
         "3 AES_CM_128_HMAC_SHA1_80 inline:" + key + ";inline:" + other + "|2^20|1:4 KDR=1 UNENCRYPTED_SRTCP", 3,
         2, other},
        {"other_suite", "1 F8_128_HMAC_SHA1_80 inline:" + key, 1, 0, ""},
        {"suite_with_trailing_text", "1 AES_CM_128_HMAC_SHA1_80x inline:" + key, 1, 0, ""},
        {"key_too_short", "1 AES_CM_128_HMAC_SHA1_80 inline:" + key.substr(4), 1, 0, ""},
        {"key_with_padding", "1 AES_CM_128_HMAC_SHA1_80 inline:" + key.substr(2) + "==", 1, 0, ""},
        {"key_not_base64", "1 AES_CM_128_HMAC_SHA1_80 inline:" + key.substr(1) + "!", 1, 0, ""},
        {"not_inline_method", "1 AES_CM_128_HMAC_SHA1_80 uri:" + key, 1, 0, ""},
        {"bad_lifetime", "1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|2^x", 1, 0, ""},
        {"mki_length_zero", "1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|1:0", 1, 0, ""},
        {"lifetime_after_mki", "1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|1:4|2^20", 1, 0, ""},
        {"one_bad_key_of_two", "1 AES_CM_128_HMAC_SHA1_80 inline:" + key + ";inline:short", 1, 0, ""},
        {"tag_not_a_number", "x AES_CM_128_HMAC_SHA1_80 inline:" + key, 0, 0, ""},
        {"empty", "", 0, 0, ""},
    };
    // The bad keys fail for different reasons. Dropping 4 characters leaves 36, or 27 bytes;
    // dropping 2 and adding "==" keeps 40 characters but only 28 bytes; "!" is outside the base64
    // alphabet.
    for (const auto& row : rows) {
        const CryptoAttribute attribute = parseCryptoAttribute(row.value);
        EXPECT_EQ(row.tag, attribute.tag) << row.scenario;
        EXPECT_EQ(row.suite, attribute.suite) << row.scenario;
        EXPECT_EQ(row.key, attribute.key) << row.scenario;
    }
}

TEST(SdpCryptoAttribute, ChoosesFirstUsableValue) {
    const std::string key(kKey);
    const CryptoAttribute chosen = chooseCryptoAttribute({
        "1 F8_128_HMAC_SHA1_80 inline:" + key,
        "2 AES_CM_128_HMAC_SHA1_80 inline:short",
        "3 AES_CM_128_HMAC_SHA1_32 inline:" + key,
        "4 AES_CM_128_HMAC_SHA1_80 inline:" + key,
    });
    // Value 1 fails on its suite and value 2 on its key. Value 3 then wins over value 4 although 4
    // has the longer tag: the peer's order counts, not the suite's strength.
    EXPECT_EQ(3, chosen.tag);
    EXPECT_EQ(1, chosen.suite);
    EXPECT_EQ(0, chooseCryptoAttribute({"1 F8_128_HMAC_SHA1_80 inline:" + key}).suite);
    // Suite 0 is also the answer for an empty list, so one check covers both "none offered" and
    // "none usable".
    EXPECT_EQ(0, chooseCryptoAttribute({}).suite);
}

// Our SRTP contexts carry no MKI: a key with one would fail every packet's authentication.
TEST(SdpCryptoAttribute, PassesOverKeysWithAnMki) {
    // parseCryptoAttribute itself accepts a key with an MKI, so passing over it is the work of
    // chooseCryptoAttribute.
    const std::string key(kKey);
    const CryptoAttribute chosen = chooseCryptoAttribute({
        "1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|2^20|1:4",
        "2 AES_CM_128_HMAC_SHA1_32 inline:" + key + "|2^20",
    });
    // A lifetime alone, as in "|2^20", does not rule a value out.
    EXPECT_EQ(2, chosen.tag);
    EXPECT_FALSE(chosen.hasMki);
    EXPECT_EQ(0, chooseCryptoAttribute({"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|5:2"}).suite);
}

}  // namespace
}  // namespace halvero::sip
