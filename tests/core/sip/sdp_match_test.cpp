// Choosing codecs and keys from a received description: the peer's order decides, names
// before numbers, the peer's event number is learnt, and SRTP policy 1 refuses a
// description without a usable key. Includes descriptions as other user agents write them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/sip/dialog_session.h"
#include "core/sip/sdp_description.h"
#include "core/sip/sdp_test_sources.h"

namespace halvero::sip {
namespace {

// The two_crypto.sdp fixture has to carry this same key, because its row compares the accepted key
// with it.
constexpr const char* kKey = "WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz";

// Binary mode keeps the file's own line endings, which are part of what is tested. A missing file
// gives an empty string, which the parser refuses, so the test that uses it fails at its check of
// the parsed description.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(HALVERO_SDP_FIXTURES) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The session argument stands between s= and t=, so it can replace the address or add a
// session-level direction. Passing an empty string leaves the description without any c= line. The
// default address equals the one MatchCase expects.
std::string offer(const std::string& media, const std::string& session = "c=IN IP4 192.0.2.7\n") {
    return "v=0\no=- 1 1 IN IP4 192.0.2.7\ns=-\n" + session + "t=0 0\n" + media;
}

// One row: the received text, our settings, and what must come out of the choice. The defaults
// describe an accepted call without video or SRTP, and the helpers below change only what a row is
// about. Each takes the row by value and returns it, so the calls can be nested.
struct MatchCase {
    const char* scenario;
    std::string text;
    std::vector<int> audio;
    std::vector<int> video;
    // 1 refuses a description without a usable key; 0 and 2 let it pass.
    int policy = 0;
    // Our wanted picture size, in the same codes as pictureSize: the rows pair 1 with QCIF, 2 with
    // CIF and 5 with XGA.
    int resolution = 1;
    // expected
    bool accepted = true;
    // Spelled as the peer wrote it when the match was by name: an offer of "pcmu" must give
    // "pcmu", not our "PCMU".
    std::string audioName;
    int audioPayloadType = 0;
    // The number expected when the peer names no event format, as in the row that offers only 3, 8
    // and 0.
    int eventPayloadType = 101;
    std::string videoName;  // empty: no video
    int videoPayloadType = 0;
    int pictureSize = 1;
    // 0 means no key was accepted; otherwise the suite code that goes with audioKey.
    int audioSuite = 0;
    std::string audioKey;
    std::string address = "192.0.2.7";
};

// Sets the inputs only. The order of the audio and video numbers is the order in which our line
// adds them.
MatchCase row(const char* scenario, std::string text, std::vector<int> audio, std::vector<int> video = {}) {
    MatchCase c;
    c.scenario = scenario;
    c.text = std::move(text);
    c.audio = std::move(audio);
    c.video = std::move(video);
    return c;
}

// Leaves accepted at its default of true. A row without this call or refused would expect an empty
// codec name and fail.
MatchCase accepts(MatchCase c, std::string audioName, int audioPayloadType, int eventPayloadType = 101) {
    c.audioName = std::move(audioName);
    c.audioPayloadType = audioPayloadType;
    c.eventPayloadType = eventPayloadType;
    return c;
}

// The test stops after the verdict for such a row, so its other expected values are never
// compared. The suite and key given to required_video_without_key, for example, have no effect.
MatchCase refused(MatchCase c) {
    c.accepted = false;
    return c;
}

// A row without this call expects no video at all, which is how the declined and unmatched video
// rows are written.
MatchCase withVideo(MatchCase c, std::string name, int payloadType, int pictureSize) {
    c.videoName = std::move(name);
    c.videoPayloadType = payloadType;
    c.pictureSize = pictureSize;
    return c;
}

// The policy is an input, while the suite and key are expected results. Leaving them out states
// that no key may have been accepted.
MatchCase withPolicy(MatchCase c, int policy, int audioSuite = 0, std::string audioKey = {}) {
    c.policy = policy;
    c.audioSuite = audioSuite;
    c.audioKey = std::move(audioKey);
    return c;
}

// Changes our wish only; the size that should result is given to withVideo. With a wish of 2 and a
// peer that offers just QCIF, the expected size is 1.
MatchCase withResolution(MatchCase c, int resolution) {
    c.resolution = resolution;
    return c;
}

std::vector<MatchCase> cases() {
    const std::string key(kKey);
    // Ends with a newline, so a row can append an fmtp line for number 34 or put an audio section
    // behind it.
    const std::string h263 = "m=video 5000 RTP/AVP 34\na=rtpmap:34 H263/90000\n";
    // The first rows fix how a codec is matched. With 8 mapped to X-ulaw and 97 to PCMU, our 8
    // matches by number, but 97 wins because its name matches. G729a matches no name, so number 18
    // decides. An event format never counts as the codec, even when we added its number. Audio
    // that is declined or has no match refuses the whole description, whereas video in that state
    // leaves an audio call.
    std::vector<MatchCase> rows = {
        accepts(row("lower_case_name_echoed", offer("m=audio 4000 RTP/AVP 0\na=rtpmap:0 pcmu/8000\n"), {0, 8}), "pcmu", 0),
        accepts(row("events_first_then_pcma",
                    offer("m=audio 4000 RTP/AVP 101 8 0\na=rtpmap:101 telephone-event/8000\n"), {0, 8, 101}),
                "PCMA", 8),
        accepts(row("event_number_learnt",
                    offer("m=audio 4000 RTP/AVP 0 96\na=rtpmap:96 telephone-event/8000\n"), {0}),
                "PCMU", 0, 96),
        accepts(row("peer_order_wins_over_ours", offer("m=audio 4000 RTP/AVP 3 8 0\n"), {0, 8, 3}), "GSM", 3),
        accepts(row("number_when_name_differs", offer("m=audio 4000 RTP/AVP 18\na=rtpmap:18 G729a/8000\n"), {18}),
                "G729", 18),
        accepts(row("name_before_number",
                    offer("m=audio 4000 RTP/AVP 8 97\na=rtpmap:8 X-ulaw/8000\na=rtpmap:97 PCMU/8000\n"), {0, 8}),
                "PCMU", 97),
        refused(row("event_number_not_taken_as_codec",
                    offer("m=audio 4000 RTP/AVP 98\na=rtpmap:98 telephone-event/8000\n"), {98})),
        refused(row("only_events_in_common",
                    offer("m=audio 4000 RTP/AVP 101\na=rtpmap:101 telephone-event/8000\n"), {0, 101})),
        refused(row("video_only", offer(h263), {0}, {34})),
        refused(row("no_audio_in_common", offer("m=audio 4000 RTP/AVP 8\n"), {0})),
        refused(row("audio_declined", offer("m=audio 0 RTP/AVP 0\n" + h263), {0}, {34})),
        refused(row("no_connection_address", offer("m=audio 4000 RTP/AVP 0\n", ""), {0})),
        withVideo(accepts(row("h264_by_name_peer_number",
                              offer("m=audio 4000 RTP/AVP 0\nm=video 5000 RTP/AVP 96 34\na=rtpmap:96 H264/90000\n"),
                              {0}, {34, 125}),
                          "PCMU", 0),
                  "H264", 96, 1),
        accepts(row("video_declined", offer("m=audio 4000 RTP/AVP 0\nm=video 0 RTP/AVP 34\n"), {0}, {34}), "PCMU", 0),
        accepts(row("video_not_in_common", offer("m=audio 4000 RTP/AVP 0\nm=video 5000 RTP/AVP 31\n"), {0}, {34}),
                "PCMU", 0),
        // Picture size from H.263 parameters: "QCIF" does not satisfy a CIF requirement.
        withVideo(withResolution(accepts(row("cif_wanted_peer_qcif_only",
                                             offer("m=audio 4000 RTP/AVP 0\n" + h263 + "a=fmtp:34 QCIF=1\n"), {0}, {34}),
                                         "PCMU", 0),
                                 2),
                  "H263", 34, 1),
        withVideo(withResolution(accepts(row("cif_wanted_peer_cif",
                                             offer("m=audio 4000 RTP/AVP 0\n" + h263 + "a=fmtp:34 CIF=1;QCIF=1\n"), {0}, {34}),
                                         "PCMU", 0),
                                 2),
                  "H263", 34, 2),
        withVideo(accepts(row("qcif_wanted_peer_cif_only",
                              offer("m=audio 4000 RTP/AVP 0\n" + h263 + "a=fmtp:34 CIF=1\n"), {0}, {34}),
                          "PCMU", 0),
                  "H263", 34, 2),
        withVideo(withResolution(accepts(row("xga_keeps_its_code",
                                             offer("m=audio 4000 RTP/AVP 0\n" + h263 + "a=fmtp:34 QCIF=1\n"), {0}, {34}),
                                         "PCMU", 0),
                                 5),
                  "H263", 34, 5),
        // SRTP policy 1 requires a usable key; 0 and 2 accept the same text without one.
        refused(withPolicy(row("required_other_suite",
                               offer("m=audio 4000 RTP/SAVP 0\na=crypto:1 F8_128_HMAC_SHA1_80 inline:" + key + "\n"), {0}),
                           1)),
        withPolicy(accepts(row("plain_other_suite",
                               offer("m=audio 4000 RTP/SAVP 0\na=crypto:1 F8_128_HMAC_SHA1_80 inline:" + key + "\n"), {0}),
                           "PCMU", 0),
                   0),
        withPolicy(accepts(row("optional_other_suite",
                               offer("m=audio 4000 RTP/SAVP 0\na=crypto:1 F8_128_HMAC_SHA1_80 inline:" + key + "\n"), {0}),
                           "PCMU", 0),
                   2),
        withPolicy(accepts(row("required_with_key",
                               offer("m=audio 4000 RTP/SAVP 0\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + key +
                                     "|2^20\n"),
                               {0}),
                           "PCMU", 0),
                   1, 2, key),
        refused(withPolicy(row("required_video_without_key",
                               offer("m=audio 4000 RTP/SAVP 0\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + key +
                                     "\n" + h263),
                               {0}, {34}),
                           1, 2, key)),
        // Each media line is read for its own key, whatever the order of the lines.
        withVideo(withPolicy(accepts(row("optional_video_first_without_key",
                                         offer(h263 + "m=audio 4000 RTP/SAVP 0\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" +
                                               key + "\n"),
                                         {0}, {34}),
                                     "PCMU", 0),
                             2, 2, key),
                  "H263", 34, 1),
        // Other user agents.
        accepts(row("sipp_default_invite", fixture("sipp_uac.sdp"), {0, 8, 101}), "PCMU", 0),
        accepts(row("sendonly_hold", fixture("sendonly_hold.sdp"), {0, 8, 101}), "PCMA", 8),
        withPolicy(accepts(row("two_crypto_lines", fixture("two_crypto.sdp"), {8, 0, 101}), "PCMU", 0), 1, 2, key),
        withVideo(accepts(row("h264_packetization_mode_1", fixture("h264_video.sdp"), {0, 8, 101}, {34, 125}),
                          "PCMU", 0),
                  "H264", 97, 1),
    };
    // Addresses for the four fixture rows, counted from the end. Those rows must stay last and in
    // this order: a row appended after them would shift each address onto the wrong one.
    rows[rows.size() - 4].address = "127.0.0.1";
    rows[rows.size() - 3].address = "192.0.2.10";
    rows[rows.size() - 2].address = "192.0.2.20";
    rows[rows.size() - 1].address = "192.0.2.30";
    return rows;
}

// Holds no state; it exists so that the rows can be passed in as parameters.
class SdpMatchTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(SdpMatchTest, ChoosesFromReceivedDescription) {
    const MatchCase& c = GetParam();
    // A fresh line for each row, so no earlier negotiation can supply a codec, a key or an event
    // number.
    DialogSession line(testing::fixedSdpSources());
    Sdp& sdp = line.sdp();
    // If a number were refused here, the row would quietly test a different codec list, so the
    // test stops instead.
    for (int number : c.audio) ASSERT_TRUE(sdp.addAudioCodec(number));
    for (int number : c.video) ASSERT_TRUE(sdp.addVideoCodec(number));
    // Policy and resolution have to be in place before readRemoteSdp, which makes its choice by
    // them.
    sdp.setSrtpPolicy(c.policy);
    sdp.setVideoResolution(c.resolution);
    const auto description = SdpDescription::parse(c.text);
    // This holds for refused rows too: their text is well formed, and the refusal has to come from
    // the matching.
    ASSERT_TRUE(description.has_value()) << c.text;

    EXPECT_EQ(c.accepted, line.readRemoteSdp(*description));
    // After a refusal there is no agreed codec or address to compare.
    if (!c.accepted) return;
    EXPECT_EQ(c.audioName, sdp.currentAudioCodec().name);
    EXPECT_EQ(c.audioPayloadType, sdp.currentAudioCodec().payloadType);
    EXPECT_EQ(c.eventPayloadType, sdp.telephoneEventPayloadType());
    // The line and its Sdp each report whether there is video, and the two must agree.
    EXPECT_EQ(!c.videoName.empty(), line.hasVideo());
    EXPECT_EQ(!c.videoName.empty(), sdp.isVideoNegotiated());
    if (!c.videoName.empty()) {
        EXPECT_EQ(c.videoName, sdp.currentVideoCodec().name);
        EXPECT_EQ(c.videoPayloadType, sdp.currentVideoCodec().payloadType);
    }
    // Checked without video as well, where the size has to remain 1.
    EXPECT_EQ(c.pictureSize, sdp.negotiatedPictureSize());
    EXPECT_EQ(c.audioSuite, sdp.acceptedAudioSuite());
    EXPECT_EQ(c.audioKey, sdp.peerAudioKey());
    // The texts built by offer() have no c= line in their media sections, so this also shows that
    // the session's address is used when the audio line has none.
    EXPECT_EQ(c.address, line.remoteAudioAddress());
}

// The scenario becomes part of the test's name, so it has to be unique and may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Descriptions, SdpMatchTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<MatchCase>& info) { return std::string(info.param.scenario); });

// What the answer to a real peer carries: the echoed crypto tag and the peer's numbers.
TEST(SdpAnswerToPeers, EchoesAcceptedCryptoTagAndPeerNumbers) {
    DialogSession line(testing::fixedSdpSources());
    Sdp& sdp = line.sdp();
    sdp.setLocalAddress("192.0.2.1");
    sdp.setLocalAudioPort(20000);
    // We list 8 first, yet the answer below carries 0: the peer's order decides here as well.
    for (int number : {8, 0, 101}) sdp.addAudioCodec(number);
    sdp.setSrtpPolicy(kSrtpRequired);
    const auto description = SdpDescription::parse(fixture("two_crypto.sdp"));
    ASSERT_TRUE(description && line.readRemoteSdp(*description));
    std::string answer;
    sdp.createAnswer(answer, true);
    // The answer names only the chosen codec and the event number, not our whole list.
    EXPECT_NE(answer.find("m=audio 20000 RTP/SAVP 0 101\r\n"), std::string::npos) << answer;
    // The tag is that of the peer's accepted line, which tells the peer which one we took. The key
    // after inline: differs from the peer's, since in SDES each side states the key for the media
    // it sends itself.
    EXPECT_NE(answer.find("a=crypto:2 AES_CM_128_HMAC_SHA1_80 inline:A80-1\r\n"), std::string::npos) << answer;
}

// A zero address, sendonly or inactive means hold. The session's direction applies only where the
// media line states none, so sendrecv on the audio line lifts a session-level inactive. With
// recvonly the peer still wants our media, so that is not a hold.
TEST(SdpHold, RecognisedFromAddressOrDirection) {
    const struct {
        const char* scenario;
        std::string text;
        bool hold;
    } rows[] = {
        {"zero_address", offer("m=audio 4000 RTP/AVP 0\n", "c=IN IP4 0.0.0.0\n"), true},
        {"media_sendonly", fixture("sendonly_hold.sdp"), true},
        {"session_inactive", offer("m=audio 4000 RTP/AVP 0\n", "c=IN IP4 192.0.2.7\na=inactive\n"), true},
        {"media_overrides_session", offer("m=audio 4000 RTP/AVP 0\na=sendrecv\n", "c=IN IP4 192.0.2.7\na=inactive\n"), false},
        {"recvonly_is_not_hold", offer("m=audio 4000 RTP/AVP 0\na=recvonly\n"), false},
        {"plain", fixture("sipp_uac.sdp"), false},
    };
    for (const auto& row : rows) {
        const auto description = SdpDescription::parse(row.text);
        ASSERT_TRUE(description.has_value()) << row.scenario;
        // Needs no line and no codecs: the description alone decides.
        EXPECT_EQ(row.hold, DialogSession::isHoldDescription(*description)) << row.scenario;
    }
}

// H.264 in two packetization modes: the format in the mode we send (1) is chosen whatever
// the peer's order, and the answer carries its number and its mode; with mode 0 alone we
// send and answer mode 0; an interleaved-only format (mode 2) is not taken.
TEST(SdpPacketizationMode, ChosenFormatAndAnswerAgree) {
    // The same codec twice, differing only in mode, with mode 0 listed first. The last row reuses
    // the attribute lines from "a=rtpmap:96" onward under an m= line that starts with 34.
    const std::string baresip =
        "m=audio 4000 RTP/AVP 0\nm=video 5000 RTP/AVP 96 97\n"
        "a=rtpmap:96 H264/90000\na=fmtp:96 packetization-mode=0;profile-level-id=42002a\n"
        "a=rtpmap:97 H264/90000\na=fmtp:97 packetization-mode=1;profile-level-id=42002a\n";
    const struct {
        const char* scenario;
        std::string media;
        std::vector<int> video;
        std::string name;  // empty: no video
        int payloadType;
        // The H.263 rows expect 1: mode 2 from a format that was passed over must not stick, nor
        // may the mode 0 of an H.264 format listed after the chosen one.
        int mode;
    } cases[] = {
        {"mode_0_listed_first", baresip, {125}, "H264", 97, 1},
        {"mode_0_only",
         "m=audio 4000 RTP/AVP 0\nm=video 5000 RTP/AVP 96\na=rtpmap:96 H264/90000\n"
         "a=fmtp:96 profile-level-id=42e01e;packetization-mode=0\n",
         {125}, "H264", 96, 0},
        {"no_parameters_is_mode_0", "m=audio 4000 RTP/AVP 0\nm=video 5000 RTP/AVP 96\na=rtpmap:96 H264/90000\n",
         {125}, "H264", 96, 0},
        {"interleaved_only_then_h263",
         "m=audio 4000 RTP/AVP 0\nm=video 5000 RTP/AVP 96 34\na=rtpmap:96 H264/90000\n"
         "a=fmtp:96 packetization-mode=2\n",
         {125, 34}, "H263", 34, 1},
        {"h263_first_stays_first", "m=audio 4000 RTP/AVP 0\nm=video 5000 RTP/AVP 34 96 97\n" + baresip.substr(baresip.find("a=rtpmap:96")),
         {125, 34}, "H263", 34, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        // The mode is kept in the line's Sdp, so reusing a line could carry one row's mode into
        // the next.
        DialogSession line(testing::fixedSdpSources());
        Sdp& sdp = line.sdp();
        ASSERT_TRUE(sdp.addAudioCodec(0));
        for (int number : c.video) ASSERT_TRUE(sdp.addVideoCodec(number));
        const auto description = SdpDescription::parse(offer(c.media));
        ASSERT_TRUE(description.has_value());
        ASSERT_TRUE(line.readRemoteSdp(*description));
        EXPECT_EQ(sdp.currentVideoCodec().name, c.name);
        EXPECT_EQ(sdp.currentVideoCodec().payloadType, c.payloadType);
        EXPECT_EQ(sdp.videoPacketizationMode(), c.mode);
        std::string answer;
        sdp.createAnswer(answer, false);
        const std::string number = std::to_string(c.payloadType);
        // The space before the number and the line end after it mean that it is the only format on
        // its m= line. Audio has number 0, so only the video line can match.
        EXPECT_NE(answer.find(" RTP/AVP " + number + "\r\n"), std::string::npos) << answer;
        // The profile expected here is in none of the offers, which use 42002a or 42e01e. The
        // answer therefore states our own profile, and only the number and the mode follow the
        // peer's format.
        if (c.name == "H264")
            EXPECT_NE(answer.find("a=fmtp:" + number + " profile-level-id=42e015;packetization-mode=" +
                                  std::to_string(c.mode) + "\r\n"),
                      std::string::npos)
                << answer;
    }
}

}  // namespace
}  // namespace halvero::sip
