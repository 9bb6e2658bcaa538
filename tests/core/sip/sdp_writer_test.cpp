// The four descriptions a line writes, byte for byte, over SRTP policy, DTMF mode, codec
// lists and picture size; the o= numbers; the codec lists and the port rotation.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/sip/sdp.h"
#include "core/sip/sdp_test_sources.h"

namespace halvero::sip {
namespace {

constexpr const char* kHead =
    "v=0\r\n"
    "o=- 2000 1000 IN IP4 192.0.2.1\r\n"
    "s=http://halvero.org\r\n"
    "c=IN IP4 192.0.2.1\r\n"
    "t=0 0\r\n";

enum class Writer { Offer, Answer, Hold, Reoffer };

// One row of the table: the settings put on a fresh line, an optional negotiation step, the writer
// to call and the exact text it must give.
struct WriterCase {
    const char* scenario;
    std::vector<int> audio;
    std::vector<int> video;
    int policy;
    // Picks the picture size in the video format lines: in the rows below 1 gives QCIF, 2 gives
    // CIF and 3 moves the H264 level from 42e015 to 42e01e.
    int resolution;
    bool dtmfEvents;
    // May be null, which leaves the line as if no peer description had been matched yet.
    std::function<void(Sdp&)> negotiate;  // what earlier matching left on the line
    Writer writer;
    // The word "unchanged" here means that the writer must not touch the caller's string at all.
    std::string expected;
};

class SdpWriterTest : public ::testing::TestWithParam<WriterCase> {};

// Maps the table's enum to the method under test. The string goes through by reference, so
// whatever the writer leaves alone is still there for the caller to compare.
void write(Sdp& sdp, Writer writer, std::string& text, bool dtmfEvents) {
    switch (writer) {
        case Writer::Offer: sdp.createOffer(text, dtmfEvents); break;
        case Writer::Answer: sdp.createAnswer(text, dtmfEvents); break;
        case Writer::Hold: sdp.createHoldOffer(text, dtmfEvents); break;
        case Writer::Reoffer: sdp.createReoffer(text, dtmfEvents); break;
    }
}

TEST_P(SdpWriterTest, WritesExactText) {
    const WriterCase& c = GetParam();
    // Each case gets its own sources, so clock and key numbering restart and the cases don't
    // depend on the order in which they run.
    Sdp sdp(testing::fixedSdpSources());
    sdp.setLocalAddress("192.0.2.1");
    sdp.setLocalAudioPort(20000);
    sdp.setLocalVideoPort(40000);
    // A refused codec number ends the case here, so a mistake in the table isn't reported as a
    // difference in the text.
    for (int number : c.audio) ASSERT_TRUE(sdp.addAudioCodec(number));
    for (int number : c.video) ASSERT_TRUE(sdp.addVideoCodec(number));
    sdp.setSrtpPolicy(c.policy);
    sdp.setVideoResolution(c.resolution);
    // Runs after the lists, policy and resolution are set, so the matching calls see the line as
    // configured.
    if (c.negotiate) c.negotiate(sdp);
    // The marker tells a writer that leaves the string alone from one that empties it; an empty
    // starting string would hide the difference.
    std::string text = "unchanged";
    write(sdp, c.writer, text, c.dtmfEvents);
    EXPECT_EQ(c.expected, text);
}

// Builds a codec as a peer's description would name it. The values are positional, and the second
// one stays 0 in every case here.
AudioCodec received(int number, const char* name) { return AudioCodec{number, 0, name}; }

// Sets members one by one, so those not named keep the defaults of VideoCodec. The parameters are
// the text that follows the payload number in an fmtp line.
VideoCodec receivedVideo(int number, const char* name, const char* parameters) {
    VideoCodec codec;
    codec.payloadType = number;
    codec.name = name;
    codec.formatParameters = parameters;
    return codec;
}

// Each row runs as its own test, named by its scenario, so scenarios must be unique and hold only
// letters, digits and underscores, as GoogleTest requires. Line order in the expected text matters
// as much as content: in offers the video fmtp lines come before the rtpmap lines, while audio
// starts with rtpmap. An ASSERT inside a negotiate lambda returns from that lambda only; the case
// is marked failed but still writes and compares its text.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, SdpWriterTest,
    ::testing::Values(
        WriterCase{"offer_plain_events_qcif", {0, 8, 18, 101}, {34, 125}, 0, 1, true, nullptr, Writer::Offer,
                   std::string(kHead) +
                       "m=audio 20000 RTP/AVP 0 8 18 101\r\n"
                       "a=rtpmap:0 PCMU/8000\r\n"
                       "a=rtpmap:8 PCMA/8000\r\n"
                       "a=rtpmap:18 G729/8000\r\n"
                       "a=fmtp:18 annexb=no\n"
                       "a=rtpmap:101 telephone-event/8000\r\n"
                       "a=ptime:20\r\n"
                       "a=fmtp:101 0-15\r\n"
                       "m=video 40000 RTP/AVP 34 125\r\n"
                       "a=fmtp:34 QCIF=2\r\n"
                       "a=fmtp:125 profile-level-id=42e015;packetization-mode=1\r\n"
                       "a=rtpmap:34 H263/90000\r\n"
                       "a=rtpmap:125 H264/90000\r\n"},
        WriterCase{"offer_optional_srtp_info_dtmf_cif", {8, 101}, {115}, 2, 2, false, nullptr, Writer::Offer,
                   std::string(kHead) +
                       "m=audio 20000 RTP/SAVP 8\r\n"
                       "a=rtpmap:8 PCMA/8000\r\n"
                       "a=ptime:20\r\n"
                       "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:A80-1\r\n"
                       "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:A32-1\r\n"
                       "a=encryption:optional\r\n"
                       "m=video 40000 RTP/SAVP 115\r\n"
                       "a=fmtp:115 CIF=2\r\n"
                       "a=rtpmap:115 H263-1998/90000\r\n"
                       "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:V80-1\r\n"
                       "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:V32-1\r\n"
                       "a=encryption:optional\r\n"},
        // Resolution 5 (XGA) still asks for CIF; no event format line without 101 listed.
        WriterCase{"offer_required_srtp_xga_no_event_codec", {0}, {34}, 1, 5, true, nullptr, Writer::Offer,
                   std::string(kHead) +
                       "m=audio 20000 RTP/SAVP 0\r\n"
                       "a=rtpmap:0 PCMU/8000\r\n"
                       "a=ptime:20\r\n"
                       "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:A80-1\r\n"
                       "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:A32-1\r\n"
                       "m=video 40000 RTP/SAVP 34\r\n"
                       "a=fmtp:34 CIF=2\r\n"
                       "a=rtpmap:34 H263/90000\r\n"
                       "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:V80-1\r\n"
                       "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:V32-1\r\n"},
        WriterCase{"offer_h264_vga_level_covers_the_picture", {0}, {125}, 0, 3, false, nullptr, Writer::Offer,
                   std::string(kHead) +
                       "m=audio 20000 RTP/AVP 0\r\n"
                       "a=rtpmap:0 PCMU/8000\r\n"
                       "a=ptime:20\r\n"
                       "m=video 40000 RTP/AVP 125\r\n"
                       "a=fmtp:125 profile-level-id=42e01e;packetization-mode=1\r\n"
                       "a=rtpmap:125 H264/90000\r\n"},
        WriterCase{"offer_both_lists_empty", {}, {}, 2, 1, true, nullptr, Writer::Offer, "unchanged"},
        WriterCase{"reoffer_both_lists_empty", {}, {}, 0, 1, true, nullptr, Writer::Reoffer, "unchanged"},
        // The re-offer's profiles follow what was accepted; its crypto lines the policy.
        WriterCase{"reoffer_audio_keyed_video_plain", {8}, {34}, 2, 2, false,
                   [](Sdp& sdp) { sdp.acceptAudioCrypto(1, "peer", 1); }, Writer::Reoffer,
                   std::string(kHead) +
                       "m=audio 20000 RTP/SAVP 8\r\n"
                       "a=rtpmap:8 PCMA/8000\r\n"
                       "a=ptime:20\r\n"
                       "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:A80-1\r\n"
                       "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:A32-1\r\n"
                       "a=encryption:optional\r\n"
                       "m=video 40000 RTP/AVP 34\r\n"
                       "a=fmtp:34 CIF=2\r\n"
                       "a=rtpmap:34 H263/90000\r\n"
                       "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:V80-1\r\n"
                       "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:V32-1\r\n"
                       "a=encryption:optional\r\n"},
        // The peer's letters and numbers are echoed; each media line answers with its own
        // suite, key and the tag of the peer's accepted line.
        WriterCase{"answer_srtp_per_media_events_h264", {0, 101}, {125}, 2, 2, true,
                   [](Sdp& sdp) {
                       // Receives the matched event number, which the case doesn't check; the
                       // number the answer uses is the one the line itself remembers.
                       int number = 0;
                       // The line lists events as 101 but the peer calls them 96, so the answer
                       // must write 96 in the m=, rtpmap and fmtp lines.
                       ASSERT_TRUE(sdp.matchTelephoneEvent(received(96, "telephone-event"), number));
                       // Matching ignores case, and the answer repeats the peer's "pcmu" rather
                       // than the list's own spelling.
                       ASSERT_TRUE(sdp.matchAudioCodecByName(received(0, "pcmu")));
                       // The payload number follows the peer (97, not the listed 125), but the
                       // level does not: the peer sends 42e01f and the answer states 42e015.
                       ASSERT_TRUE(sdp.matchVideoCodecByName(
                           receivedVideo(97, "H264", "profile-level-id=42e01f;packetization-mode=1")));
                       // The arguments are suite, peer key and tag. Suite 2 with tag 3 becomes
                       // "a=crypto:3 AES_CM_128_HMAC_SHA1_80" with the local key A80-1; the peer's
                       // key must not show up in the text.
                       sdp.acceptAudioCrypto(2, "peer-audio", 3);
                       // A different suite and tag from audio, so mixing up the two media lines
                       // would show. Suite 1 selects the _32 form and the key V32-1.
                       sdp.acceptVideoCrypto(1, "peer-video", 1);
                   },
                   Writer::Answer,
                   std::string(kHead) +
                       "m=audio 20000 RTP/SAVP 0 96\r\n"
                       "a=rtpmap:0 pcmu/8000\r\n"
                       "a=ptime:20\r\n"
                       "a=rtpmap:96 telephone-event/8000\r\n"
                       "a=fmtp:96 0-15\r\n"
                       "a=crypto:3 AES_CM_128_HMAC_SHA1_80 inline:A80-1\r\n"
                       "m=video 40000 RTP/SAVP 97\r\n"
                       "a=fmtp:97 profile-level-id=42e015;packetization-mode=1\r\n"
                       "a=rtpmap:97 H264/90000\r\n"
                       "a=crypto:1 AES_CM_128_HMAC_SHA1_32 inline:V32-1\r\n"},
        WriterCase{"answer_g729_plain_h263_qcif", {18}, {34}, 0, 1, false,
                   [](Sdp& sdp) {
                       // Matches by number alone, as for a static payload type sent without an
                       // rtpmap line. The name G729 in the answer therefore has to come from the
                       // line's own list.
                       ASSERT_TRUE(sdp.matchAudioCodecByPayload(received(18, "")));
                       // The peer's QCIF=1 settles the size, while the value written back is the
                       // line's own QCIF=2.
                       ASSERT_TRUE(sdp.matchVideoCodecByName(receivedVideo(34, "H263", "QCIF=1")));
                   },
                   Writer::Answer,
                   std::string(kHead) +
                       "m=audio 20000 RTP/AVP 18\r\n"
                       "a=rtpmap:18 G729/8000\r\n"
                       "a=fmtp:18 annexb=no\n"
                       "a=ptime:20\r\n"
                       "m=video 40000 RTP/AVP 34\r\n"
                       "a=fmtp:34 QCIF=2\r\n"
                       "a=rtpmap:34 H263/90000\r\n"},
        // Nothing negotiated: still written, with an empty name and number 0.
        WriterCase{"answer_nothing_negotiated", {0}, {}, 0, 1, false, nullptr, Writer::Answer,
                   std::string(kHead) +
                       "m=audio 20000 RTP/AVP 0\r\n"
                       "a=rtpmap:0 /8000\r\n"
                       "a=ptime:20\r\n"},
        WriterCase{"hold_srtp_with_video", {8}, {34}, 1, 2, false,
                   [](Sdp& sdp) {
                       // A hold offer names the negotiated codec, so the matching has to come
                       // before the writer.
                       ASSERT_TRUE(sdp.matchAudioCodecByName(received(8, "PCMA")));
                       ASSERT_TRUE(sdp.matchVideoCodecByName(receivedVideo(34, "H263", "CIF=1")));
                       // Only audio is accepted with a key. Audio thus gets RTP/SAVP and a single
                       // crypto line with tag 2, while video stays RTP/AVP without one, although
                       // the policy is 1.
                       sdp.acceptAudioCrypto(1, "peer", 2);
                   },
                   Writer::Hold,
                   "v=0\r\n"
                   "o=- 2000 1000 IN IP4 192.0.2.1\r\n"
                   "s=http://halvero.org\r\n"
                   "c=IN IP4 0.0.0.0\r\n"
                   "t=0 0\r\n"
                   "m=audio 20000 RTP/SAVP 8\r\n"
                   "a=rtpmap:8 PCMA/8000\r\n"
                   "a=ptime:20\r\n"
                   "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:A32-1\r\n"
                   "m=video 40000 RTP/AVP 34\r\n"
                   "a=fmtp:34 CIF=2\r\n"
                   "a=rtpmap:34 H263/90000\r\n"},
        WriterCase{"hold_g729_events", {18, 101}, {}, 0, 1, true,
                   [](Sdp& sdp) { ASSERT_TRUE(sdp.matchAudioCodecByName(received(18, "G729"))); },
                   Writer::Hold,
                   "v=0\r\n"
                   "o=- 2000 1000 IN IP4 192.0.2.1\r\n"
                   "s=http://halvero.org\r\n"
                   "c=IN IP4 0.0.0.0\r\n"
                   "t=0 0\r\n"
                   "m=audio 20000 RTP/AVP 18 101\r\n"
                   "a=rtpmap:18 G729/8000\r\n"
                   "a=ptime:20\r\n"
                   "a=fmtp:18 annexb=no\n"
                   "a=rtpmap:101 telephone-event/8000\r\n"
                   "a=fmtp:101 0-15\r\n"}),
    [](const ::testing::TestParamInfo<WriterCase>& info) { return std::string(info.param.scenario); });

// The three descriptions share id 2000 and count the version up by one: 1000, 1001, 1002. The
// clock is read for the first of them only; another reading would make the version jump by
// thousands.
TEST(SdpOrigin, SessionIdHoldsForTheCallAndVersionRises) {
    Sdp sdp(testing::fixedSdpSources());
    sdp.setLocalAddress("192.0.2.1");
    sdp.addAudioCodec(0);
    std::string offer, answer, hold;
    sdp.createOffer(offer, false);
    sdp.createAnswer(answer, false);
    sdp.createHoldOffer(hold, false);
    EXPECT_NE(offer.find("o=- 2000 1000 IN IP4"), std::string::npos) << offer;
    EXPECT_NE(answer.find("o=- 2000 1001 IN IP4"), std::string::npos) << answer;
    EXPECT_NE(hold.find("o=- 2000 1002 IN IP4"), std::string::npos) << hold;

    // The next call on the line is a new session.
    sdp.reset();
    // The clock went on from 2000, so the new session takes 3000 as its version and 4000 as its
    // id.
    std::string next;
    sdp.createOffer(next, false);
    EXPECT_NE(next.find("o=- 4000 3000 IN IP4"), std::string::npos) << next;
    // The offer that wrote nothing used no version.
    Sdp empty(testing::fixedSdpSources());
    // Passed to both offers: the first finds empty lists and leaves it alone, the second fills it.
    std::string untouched;
    empty.createOffer(untouched, false);
    empty.addAudioCodec(8);
    // Still gets the clock's first two readings, which shows that the empty offer took none.
    empty.createOffer(untouched, false);
    EXPECT_NE(untouched.find("o=- 2000 1000 "), std::string::npos) << untouched;
}

// The public address must replace the local one in both o= and c=. Ports are mapped one by one:
// audio moves to 31000, while video, with no public port set, falls back to its local 40000.
TEST(SdpOrigin, PublicMappingReplacesAddressAndPorts) {
    Sdp sdp(testing::fixedSdpSources());
    sdp.setLocalAddress("192.0.2.1");
    sdp.setLocalAudioPort(20000);
    sdp.setLocalVideoPort(40000);
    sdp.addAudioCodec(0);
    sdp.addVideoCodec(34);
    sdp.setPublicAddress("203.0.113.5");
    sdp.setPublicAudioPort(31000);
    std::string offer;
    sdp.createOffer(offer, false);
    EXPECT_NE(offer.find("o=- 2000 1000 IN IP4 203.0.113.5\r\n"), std::string::npos);
    EXPECT_NE(offer.find("c=IN IP4 203.0.113.5\r\n"), std::string::npos);
    EXPECT_NE(offer.find("m=audio 31000 "), std::string::npos);
    EXPECT_NE(offer.find("m=video 40000 "), std::string::npos);  // no video mapping
}

// All rows run against one line, so their order matters: audio 0 is accepted first and refused as
// a duplicate two rows later. The two lists know different numbers, which is why 34 is refused as
// audio and taken as video, and 0 the other way round.
TEST(SdpCodecList, RefusesUnknownNumbersAndDuplicates) {
    struct Row {
        bool video;
        int number;
        bool accepted;
    };
    Sdp sdp(testing::fixedSdpSources());
    const Row rows[] = {
        {false, 0, true},    {false, 101, true},  {false, 0, false},   {false, 99, false},
        {false, -1, false},  {false, 34, false},  {true, 34, true},    {true, 125, true},
        {true, 34, false},   {true, 0, false},    {true, 96, false},
    };
    for (const Row& row : rows) {
        const bool accepted = row.video ? sdp.addVideoCodec(row.number) : sdp.addAudioCodec(row.number);
        // Goes on after a mismatch, so one run shows each row that differs, named by list and
        // number.
        EXPECT_EQ(row.accepted, accepted) << (row.video ? "video " : "audio ") << row.number;
    }
    // Two of the audio rows were accepted, 0 and then 101. The lists keep the order of adding, so
    // index 1 is the event codec here and 125 in the video list. The size check comes first
    // because the next line indexes the list.
    ASSERT_EQ(2u, sdp.audioCodecs().size());
    EXPECT_EQ("telephone-event", sdp.audioCodecs()[1].name);
    EXPECT_EQ("H264", sdp.videoCodecs()[1].name);
    // Clearing one list must leave the other alone.
    sdp.clearAudioCodecs();
    EXPECT_TRUE(sdp.isAudioCodecListEmpty());
    EXPECT_FALSE(sdp.isVideoCodecListEmpty());
}

// Ports go up by 2 per call from the base and wrap when the next one would reach base plus window.
// Both media are followed in one loop with different windows, so a shared counter would show.
TEST(SdpPorts, RotationStaysInsideTheWindow) {
    Sdp sdp(testing::fixedSdpSources());
    sdp.setAudioBasePort(20000);
    sdp.setLocalAudioPort(20000);
    sdp.setAudioPortWindow(1000);
    sdp.setVideoBasePort(40000);
    sdp.setLocalVideoPort(40000);
    sdp.setVideoPortWindow(8);
    std::vector<int> audio;
    std::vector<int> video;
    // 505 calls go a little past the audio wrap: ports 20000 to 20998 last for the calls 0 to 499,
    // and call 500 is the first to wrap.
    for (int call = 0; call < 505; ++call) {
        audio.push_back(sdp.localAudioPort());
        video.push_back(sdp.localVideoPort());
        // Set again for each call to check that reset drops the mapping, which belonged to the
        // port just left.
        sdp.setPublicAudioPort(30000);
        sdp.reset();
        EXPECT_EQ(0, sdp.publicAudioPort());
    }
    EXPECT_EQ(20000, audio[0]);
    EXPECT_EQ(20002, audio[1]);
    EXPECT_EQ(20998, audio[499]);
    // The next line's block starts at 21000: wrap to base + 2 instead.
    EXPECT_EQ(20002, audio[500]);
    // A window of 8 holds four ports. After the first round the base itself is skipped, so the
    // sequence goes on with 40002 and not 40000.
    EXPECT_EQ((std::vector<int>{40000, 40002, 40004, 40006, 40002, 40004}),
              std::vector<int>(video.begin(), video.begin() + 6));

    // Ports moved up past the window (STUN retries) come back inside it.
    sdp.setLocalAudioPort(21010);
    // Moves the ports without a reset. The step from 21010 would give 21012, beyond the end at
    // 21000, so it falls back to base + 2.
    sdp.advancePorts();
    EXPECT_EQ(20002, sdp.localAudioPort());
}

// Fills the line with everything a call can leave behind, checks that it arrived, then resets and
// checks each value again. Without the first checks, a field that was never set would pass as
// cleared.
TEST(SdpReset, ClearsNegotiationAndRenewsKeys) {
    Sdp sdp(testing::fixedSdpSources());
    sdp.addAudioCodec(0);
    sdp.addVideoCodec(34);
    sdp.setVideoResolution(2);
    int number = 0;
    sdp.matchTelephoneEvent(received(96, "telephone-event"), number);
    sdp.matchAudioCodecByName(received(0, "PCMU"));
    sdp.matchVideoCodecByName(receivedVideo(34, "H263", "QCIF=1"));
    sdp.acceptAudioCrypto(2, "peer", 4);
    sdp.acceptVideoCrypto(1, "peer-video", 1);
    sdp.setPublicAddress("203.0.113.5");
    // Suite 2 selects the first audio key and, below, suite 1 the second video key. That is the
    // fourth key made, so the whole first generation exists by now.
    EXPECT_EQ("A80-1", sdp.localAudioKey());
    EXPECT_EQ("V32-1", sdp.localVideoKey());
    // The peer's QCIF=1 overrides the configured resolution 2 for this call; after the reset the
    // size is 2 again.
    EXPECT_EQ(1, sdp.negotiatedPictureSize());

    sdp.reset();
    EXPECT_EQ("", sdp.currentAudioCodec().name);
    EXPECT_EQ(0, sdp.currentAudioCodec().payloadType);
    // Back to the line's own event number from the 96 the peer had asked for.
    EXPECT_EQ(101, sdp.telephoneEventPayloadType());
    EXPECT_FALSE(sdp.isVideoNegotiated());
    EXPECT_EQ(2, sdp.negotiatedPictureSize());
    EXPECT_EQ(0, sdp.acceptedAudioSuite());
    EXPECT_EQ(0, sdp.acceptedVideoSuite());
    EXPECT_EQ("", sdp.peerAudioKey());
    EXPECT_EQ("", sdp.peerVideoKey());
    // With no suite accepted there is no key to choose, so the local key reads as empty.
    EXPECT_EQ("", sdp.localAudioKey());
    EXPECT_EQ("", sdp.publicAddress());
    sdp.acceptAudioCrypto(2, "peer", 1);
    // The fifth key drawn is "A80-2", as 4 / 4 + 1 = 2. Seeing "A80-1" here would mean that the
    // next call reused the keys of the last.
    EXPECT_EQ("A80-2", sdp.localAudioKey());
    EXPECT_EQ(1u, sdp.audioCodecs().size());  // the enabled lists are settings, not call state
}

// The only test here that uses the built-in sources, so it checks length and difference, not
// values. An inline key for these suites is 30 bytes, a 16-byte key and a 14-byte salt, which
// base64 turns into 40 characters without padding.
TEST(SdpKeys, DefaultSourceMakesDistinctInlineKeys) {
    Sdp sdp;
    sdp.addAudioCodec(0);
    sdp.setSrtpPolicy(kSrtpRequired);
    sdp.acceptAudioCrypto(2, "peer", 1);
    const std::string key80 = sdp.localAudioKey();
    // Accepting the other suite on the same line switches the local key to that suite's own.
    sdp.acceptAudioCrypto(1, "peer", 1);
    const std::string key32 = sdp.localAudioKey();
    EXPECT_EQ(40u, key80.size());
    EXPECT_EQ(40u, key32.size());
    EXPECT_NE(key80, key32);
}

// The host changes the codec lists while the core thread writes offers: every offer
// must list in its m= line exactly the formats it maps.
TEST(SdpThreads, OfferNeverSeesHalfChangedList) {
    Sdp sdp(testing::fixedSdpSources());
    sdp.setLocalAddress("192.0.2.1");
    std::atomic<bool> stop{false};
    // Captures the line and the flag by reference, so the thread has to be joined before either
    // goes out of scope.
    std::thread host([&] {
        while (!stop.load()) {
            sdp.clearAudioCodecs();
            // Five separate calls, so an offer may rightly catch a shorter list; what it must not
            // do is mix two states of it.
            for (int number : {0, 8, 3, 4, 18}) sdp.addAudioCodec(number);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        std::string offer;
        sdp.createOffer(offer, false);
        // The offer ran between the clear and the first add and wrote nothing, so there is nothing
        // to compare.
        if (offer.empty()) continue;
        const std::size_t m = offer.find("m=audio ");
        const std::string mLine = offer.substr(m, offer.find("\r\n", m) - m);
        std::size_t maps = 0;
        // Counts the rtpmap lines of the whole text. No video codec was added, so they all belong
        // to the audio line.
        for (std::size_t at = offer.find("a=rtpmap:"); at != std::string::npos; at = offer.find("a=rtpmap:", at + 1)) {
            ++maps;
        }
        // Two of the spaces come before the port and the profile, and each format adds one more:
        // "m=audio 20000 RTP/AVP 0 8" has four spaces, so two formats.
        const std::size_t formats = std::count(mLine.begin(), mLine.end(), ' ') - 2;
        ASSERT_EQ(formats, maps) << offer;
    }
    // Ends the host's loop at its next check; the join then waits for a list change still under
    // way.
    stop = true;
    host.join();
}

}  // namespace
}  // namespace halvero::sip
