// The line record: taking and freeing a line, opening its channels through the facade,
// which channels a received answer or offer closes, and who closes the line's sockets.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "core/sip/dialog_session.h"
#include "core/sip/sdp_description.h"
#include "core/sip/sdp_test_sources.h"

namespace halvero::sip {
namespace {

// Two different peer keys, so a test can tell whether a channel got its own medium's key, and a
// change case can swap one key and nothing else.
constexpr const char* kKeyA = "WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz";
constexpr const char* kKeyB = "NzB4d1BINUAvLEw6UzF3WSJ+PSdFcGdUJShpX1Zj";

// Stands in for the media engine by logging each request and release. Audio and video draw ids
// from one counter, so a call that opens audio and then video gets 1 and 2. It closes no sockets,
// which the socket test relies on.
class FakeMediaServices : public LineMediaServices {
public:
    int openAudioChannel(const AudioChannelRequest& request) override {
        audioOpens.push_back(request);
        // A positive id is handed out and then advanced; 0 is returned without advancing, so later
        // opens keep failing too.
        return nextId > 0 ? nextId++ : nextId;
    }
    int openVideoChannel(const VideoChannelRequest& request) override {
        videoOpens.push_back(request);
        return nextId > 0 ? nextId++ : nextId;
    }
    void releaseAudioChannel(int channelId, bool stopRecording) override {
        audioReleases.emplace_back(channelId, stopRecording);
    }
    void releaseVideoChannel(int channelId) override { videoReleases.push_back(channelId); }

    int nextId = 1;  // 0: every open fails
    std::vector<AudioChannelRequest> audioOpens;
    std::vector<VideoChannelRequest> videoOpens;
    std::vector<std::pair<int, bool>> audioReleases;
    std::vector<int> videoReleases;
};

struct PeerMedia {
    std::string address = "192.0.2.7";
    int audioPort = 4000;
    std::string audioFormat = "0";
    // Goes between the m=audio line and its a=crypto line, so it must end with its own newline.
    std::string audioMap;  // extra rtpmap line
    std::string audioKey = kKeyA;
    // 0 still writes the m=video line, with port 0, which is how SDP declines a stream.
    int videoPort = 5000;  // -1: no video line
    std::string videoFormat = "34";
    std::string videoKey = kKeyA;
};

// Builds the text and parses it, so tests go through the real parser. The only c= line is at
// session level, so a changed address moves both media. Audio is keyed with the 80-bit suite and
// video with the 32-bit one, so mixed-up suites show.
SdpDescription describe(const PeerMedia& peer) {
    std::string text = "v=0\no=- 1 1 IN IP4 " + peer.address + "\ns=-\nc=IN IP4 " + peer.address + "\nt=0 0\n";
    text += "m=audio " + std::to_string(peer.audioPort) + " RTP/SAVP " + peer.audioFormat + "\n" + peer.audioMap;
    text += "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + peer.audioKey + "\n";
    if (peer.videoPort >= 0) {
        text += "m=video " + std::to_string(peer.videoPort) + " RTP/SAVP " + peer.videoFormat + "\n";
        text += "a=crypto:1 AES_CM_128_HMAC_SHA1_32 inline:" + peer.videoKey + "\n";
    }
    auto description = SdpDescription::parse(text);
    // ASSERT cannot be used in a function that returns a value, so a parse failure is recorded
    // here and the test goes on with an empty description.
    EXPECT_TRUE(description.has_value()) << text;
    return description.value_or(SdpDescription{});
}

// fcntl fails on a closed number. The answer holds only while nothing else has opened a descriptor
// since, as the system hands freed numbers out again.
bool isOpenDescriptor(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

class DialogSessionTest : public ::testing::Test {
protected:
    DialogSessionTest() : line(testing::fixedSdpSources()) {
        line.setCore(&core);
        Sdp& sdp = line.sdp();
        // Format 3 is left out on purpose of both lists: the no_codec_in_common case offers it and
        // must be refused.
        for (int number : {0, 8, 101}) sdp.addAudioCodec(number);
        for (int number : {34, 125}) sdp.addVideoCodec(number);
        sdp.setLocalAddress("192.0.2.1");
        sdp.setAudioBasePort(20000);
        sdp.setLocalAudioPort(20000);
        sdp.setAudioPortWindow(1000);
        sdp.setVideoBasePort(40000);
        sdp.setLocalVideoPort(40000);
        sdp.setVideoPortWindow(1000);
        sdp.setSrtpPolicy(kSrtpOptional);
    }

    // Opens audio before video, so the ids are 1 and 2. A failed ASSERT leaves only this helper,
    // and the calling test runs on.
    void startCall(const PeerMedia& peer) {
        ASSERT_TRUE(line.take());
        ASSERT_TRUE(line.readRemoteSdp(describe(peer)));
        ASSERT_TRUE(line.openAudio());
        if (peer.videoPort > 0) {
            ASSERT_TRUE(line.openVideo());
        }
    }

    // Declared before the line, which holds a pointer to it: members are destroyed in reverse
    // order, so the core outlives the line.
    FakeMediaServices core;
    DialogSession line;
};

TEST_F(DialogSessionTest, TakeKeysAndResetFollowTheLine) {
    EXPECT_EQ(-1, line.getDialogKey());
    line.setSessionId(7);
    line.setDialogKey(7);
    EXPECT_EQ(-1, line.getSessionId());  // a free line takes no ids

    ASSERT_TRUE(line.take());
    EXPECT_FALSE(line.take());
    EXPECT_TRUE(line.isInUse());
    line.setSessionId(3);
    line.setDialogKey(0x5eed);
    line.setReferringCallKey(11);
    line.setLocalHold(true);
    line.setHoldAnswerState(2);
    line.countOffer();
    EXPECT_EQ(3, line.getSessionId());
    EXPECT_EQ(0x5eed, line.getDialogKey());
    ASSERT_TRUE(line.readRemoteSdp(describe(PeerMedia{})));

    line.reset();
    EXPECT_FALSE(line.isInUse());
    EXPECT_EQ(-1, line.getSessionId());
    EXPECT_EQ(-1, line.getReferringCallKey());
    EXPECT_FALSE(line.isLocalHold());
    EXPECT_EQ(0, line.getHoldAnswerState());
    EXPECT_EQ(0, line.getOfferCount());
    EXPECT_FALSE(line.isMediaStarted());
    EXPECT_EQ(0, line.remoteAudioPort());
    EXPECT_EQ("192.0.2.7", line.remoteAudioAddress());  // kept for the next call
    // The line moves on by a pair of ports at reset, from 20000 to 20002, so the next call does
    // not start on the ports just used.
    EXPECT_EQ(20002, line.sdp().localAudioPort());
    EXPECT_EQ(0, line.sdp().acceptedAudioSuite());
    ASSERT_TRUE(line.take());
    // The 0x5eed of the previous call must not show through once the line is taken again.
    EXPECT_EQ(-1, line.getDialogKey());
}

TEST_F(DialogSessionTest, OpensChannelsWithEachMediaOwnKeys) {
    PeerMedia peer;
    peer.audioFormat = "0 96";
    peer.audioMap = "a=rtpmap:96 telephone-event/8000\n";
    peer.videoKey = kKeyB;
    peer.videoFormat = "96";
    ASSERT_TRUE(line.take());
    SdpDescription description = describe(peer);
    // PeerMedia has no rtpmap for video, so the parsed description is edited instead. media[1] is
    // the video line because describe() writes audio first. The codec is then matched by name,
    // while the channel keeps the peer's number 96.
    description.media[1].formats[0].encodingName = "H264";
    ASSERT_TRUE(line.readRemoteSdp(description));
    ASSERT_TRUE(line.openAudio());
    ASSERT_TRUE(line.openVideo());
    ASSERT_TRUE(line.openAudio());  // already open: no second channel
    ASSERT_EQ(1u, core.audioOpens.size());
    ASSERT_EQ(1u, core.videoOpens.size());

    const AudioChannelRequest& audio = core.audioOpens[0];
    EXPECT_EQ("192.0.2.7", audio.remoteAddress);
    EXPECT_EQ("PCMU", audio.codecName);
    EXPECT_EQ(0, audio.payloadType);
    EXPECT_EQ(4000, audio.remotePort);
    EXPECT_EQ(20000, audio.localPort);
    // Suite 2 goes with the audio line's HMAC_SHA1_80 and suite 1, below, with the video line's
    // HMAC_SHA1_32.
    EXPECT_EQ(2, audio.srtpSuite);
    EXPECT_EQ("A80-1", audio.localKey);
    EXPECT_EQ(kKeyA, audio.peerKey);
    EXPECT_TRUE(audio.restartRecording);
    EXPECT_EQ(96, line.sdp().telephoneEventPayloadType());
    EXPECT_EQ(96, audio.telephoneEventPayloadType) << "the channel hears tones under the peer's number";

    const VideoChannelRequest& video = core.videoOpens[0];
    EXPECT_EQ("H264", video.codecName);
    EXPECT_EQ(96, video.payloadType);
    EXPECT_EQ(5000, video.remotePort);
    EXPECT_EQ(40000, video.localPort);
    EXPECT_EQ(1, video.srtpSuite);
    EXPECT_EQ("V32-1", video.localKey);
    EXPECT_EQ(kKeyB, video.peerKey);
    EXPECT_EQ(1, line.getAudioChannelId());
    EXPECT_EQ(2, line.getVideoChannelId());

    // The answer says RTP/SAVP for the encrypted video and echoes each line's suite.
    std::string answer;
    line.sdp().createAnswer(answer, true);
    EXPECT_NE(answer.find("m=video 40000 RTP/SAVP 96\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("a=crypto:1 AES_CM_128_HMAC_SHA1_32 inline:V32-1\r\n"), std::string::npos) << answer;

    line.reset();
    // Ending the call stops the recording, hence true; a channel closed only to be reopened passes
    // false.
    EXPECT_EQ((std::vector<std::pair<int, bool>>{{1, true}}), core.audioReleases);
    EXPECT_EQ(std::vector<int>{2}, core.videoReleases);
    EXPECT_FALSE(line.hasAudioChannel());
    EXPECT_FALSE(line.hasVideoChannel());
}

TEST_F(DialogSessionTest, NoChannelWithoutVideoOrWhenEngineFails) {
    PeerMedia peer;
    peer.videoPort = 0;  // declined
    ASSERT_TRUE(line.take());
    ASSERT_TRUE(line.readRemoteSdp(describe(peer)));
    // A declined stream fails before the core is asked, so no video request is logged, yet the
    // description as a whole still starts the media.
    EXPECT_FALSE(line.openVideo());
    EXPECT_TRUE(line.isMediaStarted());
    EXPECT_TRUE(core.videoOpens.empty());

    core.nextId = 0;
    EXPECT_FALSE(line.openAudio());
    EXPECT_FALSE(line.hasAudioChannel());
    // Here the request did reach the core and was refused with 0, which the line must not keep as
    // a channel id.
    EXPECT_EQ(1u, core.audioOpens.size());
}

// Re-INVITE or answer after a running call:   us        peer
//   (channels open for the first description)
//   new description                          <--
//   channels whose parameters changed are closed; the facade reopens them.
struct ChangeCase {
    const char* scenario;
    PeerMedia next;
    // What applyOffer or applyAnswer returns. In the refused cases below both channels stay open,
    // so a bad description does not cut the running call.
    bool accepted;
    bool audioClosed;
    bool videoClosed;
};

// Starts from the same defaults startCall uses, so whatever the edit touches is the only
// difference the line sees. The plain function pointer accepts lambdas without captures only.
PeerMedia changed(void (*edit)(PeerMedia&)) {
    PeerMedia peer;
    edit(peer);
    return peer;
}

class DialogSessionChangeTest : public DialogSessionTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(DialogSessionChangeTest, ClosesOnlyChangedChannels) {
    const ChangeCase& c = GetParam();
    for (bool offer : {false, true}) {
        SCOPED_TRACE(offer ? "offer" : "answer");
        // Reset comes before the core is replaced, so the releases of the previous round land in
        // the log that is then wiped. The assignment keeps the object's address, so the line's
        // pointer to it stays good.
        line.reset();
        core = FakeMediaServices{};
        startCall(PeerMedia{});
        const SdpDescription next = describe(c.next);
        EXPECT_EQ(c.accepted, offer ? line.applyOffer(next) : line.applyAnswer(next));
        EXPECT_EQ(!c.audioClosed, line.hasAudioChannel());
        EXPECT_EQ(!c.videoClosed, line.hasVideoChannel());
        if (c.audioClosed) {
            // The recording goes on across the reopen.
            ASSERT_EQ(1u, core.audioReleases.size());
            EXPECT_FALSE(core.audioReleases[0].second);
            ASSERT_TRUE(line.openAudio());
            EXPECT_FALSE(core.audioOpens.back().restartRecording);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, DialogSessionChangeTest,
    ::testing::Values(
        ChangeCase{"same_description", PeerMedia{}, true, false, false},
        ChangeCase{"audio_port", changed([](PeerMedia& p) { p.audioPort = 4002; }), true, true, false},
        ChangeCase{"address", changed([](PeerMedia& p) { p.address = "192.0.2.8"; }), true, true, true},
        ChangeCase{"hold_address", changed([](PeerMedia& p) { p.address = "0.0.0.0"; }), true, true, true},
        ChangeCase{"audio_codec", changed([](PeerMedia& p) { p.audioFormat = "8"; }), true, true, false},
        ChangeCase{"audio_payload_number",
                   changed([](PeerMedia& p) {
                       // Same codec under another number: PCMU moves from 0 to 97, and the channel
                       // must reopen because it was opened with the old number.
                       p.audioFormat = "97";
                       p.audioMap = "a=rtpmap:97 PCMU/8000\n";
                   }),
                   true, true, false},
        ChangeCase{"audio_key", changed([](PeerMedia& p) { p.audioKey = kKeyB; }), true, true, false},
        ChangeCase{"telephone_event_number",
                   changed([](PeerMedia& p) {
                       p.audioFormat = "0 96";
                       p.audioMap = "a=rtpmap:96 telephone-event/8000\n";
                   }),
                   true, true, false},
        // Media goes to IPv4 literals only: never an IPv6 address or a name read as IPv4.
        ChangeCase{"ipv6_address", changed([](PeerMedia& p) { p.address = "2001:db8::7"; }), false, false, false},
        ChangeCase{"host_name", changed([](PeerMedia& p) { p.address = "peer.example.com"; }), false, false, false},
        ChangeCase{"video_port", changed([](PeerMedia& p) { p.videoPort = 5002; }), true, false, true},
        ChangeCase{"video_codec", changed([](PeerMedia& p) { p.videoFormat = "125"; }), true, false, true},
        ChangeCase{"video_key", changed([](PeerMedia& p) { p.videoKey = kKeyB; }), true, false, true},
        ChangeCase{"video_removed", changed([](PeerMedia& p) { p.videoPort = -1; }), true, false, true},
        ChangeCase{"video_declined", changed([](PeerMedia& p) { p.videoPort = 0; }), true, false, true},
        ChangeCase{"no_codec_in_common", changed([](PeerMedia& p) { p.audioFormat = "3"; }), false, false, false}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.scenario); });

TEST_F(DialogSessionTest, SocketsAreClosedOnceByWhoeverOwnsThem) {
    int unused[2] = {::socket(AF_INET, SOCK_DGRAM, 0), ::socket(AF_INET, SOCK_DGRAM, 0)};
    ASSERT_GE(unused[0], 0);
    ASSERT_GE(unused[1], 0);
    // Bound for a call whose channel never opened: the line closes them at reset.
    ASSERT_TRUE(line.take());
    line.setAudioSockets(unused[0], unused[1]);
    line.reset();
    EXPECT_FALSE(isOpenDescriptor(unused[0]));
    EXPECT_FALSE(isOpenDescriptor(unused[1]));
    // Forgotten as well as closed, so a later call cannot use or close a stale number.
    EXPECT_EQ(-1, line.audioRtpSocket());

    // Handed to a channel: its transport owns them; the line leaves them alone.
    int adopted[2] = {::socket(AF_INET, SOCK_DGRAM, 0), ::socket(AF_INET, SOCK_DGRAM, 0)};
    ASSERT_TRUE(line.take());
    ASSERT_TRUE(line.readRemoteSdp(describe(PeerMedia{})));
    line.setAudioSockets(adopted[0], adopted[1]);
    ASSERT_TRUE(line.openAudio());
    EXPECT_EQ(adopted[0], core.audioOpens.back().rtpSocket);
    EXPECT_EQ(adopted[1], core.audioOpens.back().rtcpSocket);
    line.reset();
    // The fake closes nothing, so a closed descriptor here would mean the line had closed it. The
    // test closes both itself.
    EXPECT_TRUE(isOpenDescriptor(adopted[0]));
    EXPECT_TRUE(isOpenDescriptor(adopted[1]));
    ::close(adopted[0]);
    ::close(adopted[1]);

    // Without a bound socket the channel is told to bind its own.
    ASSERT_TRUE(line.take());
    ASSERT_TRUE(line.readRemoteSdp(describe(PeerMedia{})));
    ASSERT_TRUE(line.openAudio());
    // Also shows that the sockets handed over in the previous call are not offered a second time.
    EXPECT_EQ(-1, core.audioOpens.back().rtpSocket);
}

// Both media share one public address, so closing video clears just its own port, and the address
// goes when audio closes as well.
TEST_F(DialogSessionTest, ClosingVideoKeepsTheAudioMapping) {
    ASSERT_TRUE(line.take());
    line.sdp().setPublicAddress("203.0.113.5");
    line.sdp().setPublicAudioPort(31000);
    line.sdp().setPublicVideoPort(32000);
    line.closeVideo();
    EXPECT_EQ(0, line.sdp().publicVideoPort());
    EXPECT_EQ("203.0.113.5", line.sdp().publicAddress());
    line.closeAudio(false);
    EXPECT_EQ(0, line.sdp().publicAudioPort());
    EXPECT_EQ("", line.sdp().publicAddress());
}

TEST(DialogSessionAddress, SessionLevelAddressServesBothMedia) {
    const auto description = SdpDescription::parse(
        "v=0\nc=IN IP4 192.0.2.9\nm=audio 4000 RTP/AVP 0\nm=video 5000 RTP/AVP 34\nc=IN IP4 192.0.2.10\n"
        "m=audio 4002 RTP/AVP 8\nc=IN IP4 192.0.2.11\n");
    ASSERT_TRUE(description.has_value());
    EXPECT_EQ("192.0.2.11", DialogSession::audioAddressOf(*description));  // the last audio line
    EXPECT_EQ("192.0.2.10", DialogSession::videoAddressOf(*description));

    DialogSession line(testing::fixedSdpSources());
    // Just an audio codec is set up, yet the description is accepted and the video address is read
    // too.
    line.sdp().addAudioCodec(0);
    const auto sessionOnly =
        SdpDescription::parse("v=0\nc=IN IP4 192.0.2.9\nm=audio 4000 RTP/AVP 0\nm=video 5000 RTP/AVP 34\n");
    ASSERT_TRUE(line.readRemoteSdp(*sessionOnly));
    EXPECT_EQ("192.0.2.9", line.remoteAudioAddress());
    EXPECT_EQ("192.0.2.9", line.remoteVideoAddress());
    const auto videoOnlyAddress =
        SdpDescription::parse("v=0\nm=audio 4000 RTP/AVP 0\nm=video 5000 RTP/AVP 34\nc=IN IP4 192.0.2.12\n");
    ASSERT_TRUE(line.readRemoteSdp(*videoOnlyAddress));
    // Neither the audio line nor the session gives an address here, so audio falls back to the one
    // on the video line.
    EXPECT_EQ("192.0.2.12", line.remoteAudioAddress());
}

}  // namespace
}  // namespace halvero::sip
