// Lines, session ids, the RTP port plan, per-line STUN mapping, the DTMF poll and the
// local address query of the facade.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/sip/sdp_description.h"
#include "support/loopback_udp.h"
#include "support/stun_responder.h"
#include "tests/core/api/core_harness.h"

namespace {

using halvero::test::CoreHarness;
using halvero::test::StartArgs;
using halvero::test::StunResponder;

// Session ids come from a counter that starts at 1 and moves only when a take succeeds. Three
// takes hand out 1, 2 and 3, the fourth returns -1, and the take after the reset gets 4 rather
// than 5.
TEST(CoreLines, TakesFreeLinesWithGrowingSessionIds) {
    CoreHarness h;
    auto core = h.makeCore();
    StartArgs args;
    args.maxLines = 3;
    ASSERT_TRUE(h.start(*core, args));

    EXPECT_EQ(core->takeFreeLine(), 0);
    EXPECT_EQ(core->takeFreeLine(), 1);
    EXPECT_EQ(core->takeFreeLine(), 2);
    EXPECT_EQ(core->takeFreeLine(), -1) << "only the used lines are taken";
    EXPECT_EQ(core->line(0).getSessionId(), 1);
    EXPECT_EQ(core->line(2).getSessionId(), 3);

    // Freeing the middle line shows that a take searches for a free line: index 1 comes back
    // although 2 was the last one handed out. The session id is still new, so an id kept from the
    // old call cannot match the new one.
    core->line(1).reset();
    EXPECT_EQ(core->takeFreeLine(), 1);
    EXPECT_EQ(core->line(1).getSessionId(), 4) << "the failed take did not move the counter";
}

TEST(CoreLines, FindsCallsByDialogKeyAndSessionId) {
    CoreHarness h;
    auto core = h.makeCore();
    ASSERT_TRUE(h.start(*core));
    core->takeFreeLine();
    // The second take is used on purpose: this line has index 1 but session id 2, so a lookup that
    // mixed up the two numbers would fail the checks below.
    const int index = core->takeFreeLine();
    core->line(index).setDialogKey(4242);

    int sessionId = 0, foundIndex = -1, dialogKey = 0;
    ASSERT_TRUE(core->findLineByDialog(4242, sessionId, foundIndex));
    EXPECT_EQ(foundIndex, index);
    EXPECT_EQ(sessionId, 2);
    // The two lookups mirror each other: each takes one key of the call and fills in the other key
    // and the line index through its reference parameters.
    ASSERT_TRUE(core->findLineBySession(2, dialogKey, foundIndex));
    EXPECT_EQ(dialogKey, 4242);
    EXPECT_EQ(foundIndex, index);

    EXPECT_FALSE(core->findLineByDialog(-1, sessionId, foundIndex)) << "-1 is no dialog";
    EXPECT_FALSE(core->findLineByDialog(999, sessionId, foundIndex));
    core->line(index).reset();
    EXPECT_FALSE(core->findLineByDialog(4242, sessionId, foundIndex)) << "a free line has no call";
    EXPECT_FALSE(core->findLineBySession(2, dialogKey, foundIndex));
}

TEST(CorePorts, StartUpLaysOutThePlanAndCallsRotateInsideTheWindow) {
    CoreHarness h;
    // The first random value places audio, the second video. 4321 modulo 2000 is 321, lowered to
    // the even 320, which gives 20320. For -7 the remainder wraps to 1993, lowered to 1992, which
    // gives 41992.
    h.randoms = {4321, -7};  // audio start 20320, video start 41992
    auto core = h.makeCore();
    ASSERT_TRUE(h.start(*core));
    auto& line3 = core->line(3);
    EXPECT_EQ(line3.sdp().localAudioPort(), 20320 + 3000);
    EXPECT_EQ(line3.sdp().audioBasePort(), 20320 + 3000);
    EXPECT_EQ(line3.sdp().localVideoPort(), 41992 + 3000);
    EXPECT_EQ(line3.sdp().audioPortWindow(), 1000);
    EXPECT_EQ(line3.sdp().localAddress(), "127.0.0.1");

    line3.take();
    line3.reset();
    EXPECT_EQ(line3.sdp().localAudioPort(), 20320 + 3002) << "the second call on the line";
}

TEST(CorePorts, HostRangeReplacesThePlanOrLeavesItAlone) {
    CoreHarness h;
    auto core = h.makeCore();
    ASSERT_TRUE(h.start(*core));
    const int planned = core->line(1).sdp().audioBasePort();

    // The first call is refused because audio up to 20000 overlaps video from 15000, the second
    // because the audio minimum is odd.
    EXPECT_FALSE(core->setRtpPortRange(10000, 20000, 15000, 25000));
    EXPECT_FALSE(core->setRtpPortRange(10001, 20000, 30000, 40000));
    EXPECT_EQ(core->line(1).sdp().audioBasePort(), planned) << "a refused range changes nothing";

    ASSERT_TRUE(core->setRtpPortRange(10000, 10999, 30000, 30999));
    auto& sdp = core->line(1).sdp();
    EXPECT_EQ(sdp.audioBasePort(), 10198);
    EXPECT_EQ(sdp.localAudioPort(), 10198);
    EXPECT_EQ(sdp.videoBasePort(), 30198);
    EXPECT_EQ(sdp.audioPortWindow(), 198);
    EXPECT_EQ(sdp.videoPortWindow(), 198);
}

TEST(CorePorts, HostRangeNeedsFourPortsPerLine) {
    // A span of 300 ports gives 100 lines only 3 ports each, which is refused, while 5 lines get
    // 60 each. The line count is fixed at start, so each case needs a core of its own.
    for (auto [lines, accepted] : {std::pair{100, false}, std::pair{5, true}}) {
        CoreHarness h;
        auto core = h.makeCore();
        StartArgs args;
        args.maxLines = lines;
        ASSERT_TRUE(h.start(*core, args));
        EXPECT_EQ(core->setRtpPortRange(20000, 20300, 30000, 30300), accepted) << lines << " lines";
    }
}

TEST(CoreStunMapping, MapsTheLinePortsThroughTheStunServer) {
    StunResponder responder;
    CoreHarness h;
    auto core = h.startWithStun(responder.port());
    ASSERT_NE(core, nullptr);
    // Video is mapped only when a video codec is configured, so this has to come before the
    // mapping.
    core->addVideoCodec(34);
    const int index = core->takeFreeLine();
    auto& line = core->line(index);
    // The planned ports might be in use on the machine running the test, and the mapping would
    // then move on to others. Ports just found free let the checks below expect exact numbers.
    const int audioPort = halvero::test::freeEvenUdpPort();
    line.sdp().setLocalAudioPort(audioPort);
    line.sdp().setLocalVideoPort(audioPort == 0 ? 0 : halvero::test::freeEvenUdpPort());

    // There is no address translation on loopback, so the responder sees the very port the socket
    // is bound to, and public and local ports must agree.
    core->mapLinePorts(index);
    EXPECT_EQ(line.sdp().publicAddress(), "127.0.0.1");
    EXPECT_EQ(line.sdp().publicAudioPort(), audioPort);
    EXPECT_EQ(line.sdp().localAudioPort(), audioPort);
    EXPECT_EQ(line.sdp().publicVideoPort(), line.sdp().localVideoPort());
    EXPECT_GE(line.audioRtpSocket(), 0);
    EXPECT_GE(line.audioRtcpSocket(), 0);
    EXPECT_GE(line.videoRtpSocket(), 0);
    line.reset();  // closes the sockets the mapping bound
    EXPECT_EQ(line.audioRtpSocket(), -1);
}

// A silent server costs one wait, not one per call: the line keeps its ports unmapped,
// and the next mapping does not ask the resting server at all.
TEST(CoreStunMapping, SilentServerIsAskedOnceAndThenRests) {
    StunResponder responder(StunResponder::Mode::Silent);
    CoreHarness h;
    auto core = h.startWithStun(responder.port());
    ASSERT_NE(core, nullptr);
    const int index = core->takeFreeLine();
    auto& line = core->line(index);
    const int audioPort = line.sdp().localAudioPort();
    const int videoPort = line.sdp().localVideoPort();

    // This call waits for the answer until the time limit runs out, then closes the sockets it had
    // bound, which is why the line holds none afterwards.
    core->mapLinePorts(index);
    EXPECT_EQ(line.sdp().localAudioPort(), audioPort) << "ports that could be bound stay";
    EXPECT_EQ(line.sdp().publicAudioPort(), 0);
    EXPECT_EQ(line.audioRtpSocket(), -1);
    EXPECT_EQ(line.sdp().localVideoPort(), videoPort) << "no video codec: video is not mapped";
    // Sent at 0 and 50 ms (the next resend would fall at the 150 ms limit), for RTP and
    // RTCP together; the responder counts them on its own thread.
    const int asked = 4;
    // Two sockets times two sends make four requests. The loop gives the responder's thread up to
    // two seconds to count them, so a slow machine does not fail the test.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (responder.requestsSeen() < asked && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(responder.requestsSeen(), asked);

    // The first line is still taken, so this is a different one. It shows that the rest period
    // belongs to the server and not to the line that met the silence.
    const int next = core->takeFreeLine();
    core->mapLinePorts(next);
    EXPECT_EQ(responder.requestsSeen(), asked) << "a resting server is not asked";
    EXPECT_EQ(core->line(next).sdp().publicAudioPort(), 0);
}

// Without a server the line's ports are bound all the same, on every address, so that
// media a peer sends before our channel opens waits there; nothing is mapped, and a port
// someone else holds moves the line on.
TEST(CoreStunMapping, WithoutAStunServerThePortsAreBoundUnmapped) {
    CoreHarness h;
    auto core = h.makeCore();
    ASSERT_TRUE(h.start(*core));
    core->addVideoCodec(34);
    const int index = core->takeFreeLine();
    auto& line = core->line(index);
    const int audioPort = halvero::test::freeEvenUdpPort();
    line.sdp().setLocalAudioPort(audioPort);
    const int videoPort = halvero::test::freeEvenUdpPort();
    line.sdp().setLocalVideoPort(videoPort);

    core->mapLinePorts(index);
    EXPECT_EQ(line.sdp().localAudioPort(), audioPort);
    EXPECT_EQ(line.sdp().publicAudioPort(), 0);
    EXPECT_EQ(line.sdp().publicVideoPort(), 0);
    EXPECT_EQ(line.sdp().publicAddress(), "");
    // These two stop the test on failure, because the getsockname calls below need valid
    // descriptors.
    ASSERT_GE(line.audioRtpSocket(), 0);
    ASSERT_GE(line.videoRtcpSocket(), 0);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ASSERT_EQ(::getsockname(line.audioRtpSocket(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
    EXPECT_EQ(ntohs(bound.sin_port), audioPort);
    // The wildcard address shows that the socket accepts media on every interface, not only on
    // loopback.
    EXPECT_EQ(bound.sin_addr.s_addr, htonl(INADDR_ANY));
    // getsockname overwrites the length with the size it filled in, so it is set again before each
    // further call.
    length = sizeof bound;
    ASSERT_EQ(::getsockname(line.videoRtcpSocket(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
    // RTCP sits on the port directly above RTP.
    EXPECT_EQ(ntohs(bound.sin_port), videoPort + 1);
    // An equal descriptor after the second call shows that the socket was kept, not closed and
    // bound anew, which would lose packets already queued on it.
    const int heldSocket = line.audioRtpSocket();
    core->mapLinePorts(index);
    EXPECT_EQ(line.sdp().localAudioPort(), audioPort) << "a second planning keeps what the line holds";
    EXPECT_EQ(line.audioRtpSocket(), heldSocket);
    line.reset();
    EXPECT_EQ(line.audioRtpSocket(), -1);

    // The port is taken: the next pair up is bound and offered.
    const int taken = core->takeFreeLine();
    auto& next = core->line(taken);
    const int busyPort = halvero::test::freeEvenUdpPort();
    const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The zeroed address is the wildcard address, so the holder occupies the port on every
    // interface and the line cannot bind it.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(static_cast<std::uint16_t>(busyPort));
    ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    next.sdp().setLocalAudioPort(busyPort);
    core->mapLinePorts(taken);
    // Only the move away from the busy port is certain: the pairs above it may be in use as well,
    // so no exact port is expected. When a socket was bound, the port in the SDP must be the one
    // it really has.
    EXPECT_NE(next.sdp().localAudioPort(), busyPort);
    if (next.audioRtpSocket() >= 0) {
        length = sizeof bound;
        ASSERT_EQ(::getsockname(next.audioRtpSocket(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
        EXPECT_EQ(ntohs(bound.sin_port), next.sdp().localAudioPort());
    }
    ::close(holder);
}

// A line with an audio channel hands each received tone to the host as event 25 with
// the line's session id, one tone per line per pass.
TEST(CoreDtmf, PollReportsReceivedTonesOfLinesWithAudio) {
    CoreHarness h;
    auto core = h.makeCore();
    ASSERT_TRUE(h.start(*core));
    const int index = core->takeFreeLine();
    auto& line = core->line(index);
    line.setDialogKey(31);
    const auto offer = halvero::sip::SdpDescription::parse(
        "v=0\r\no=- 1 1 IN IP4 192.0.2.5\r\ns=-\r\nc=IN IP4 192.0.2.5\r\nt=0 0\r\n"
        "m=audio 30000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n");
    ASSERT_TRUE(offer.has_value());
    // Payload type 0 is the PCMU of the offer above, so both sides have a codec in common before
    // the line reads the remote SDP and opens its audio.
    core->addAudioCodec(0);
    ASSERT_TRUE(line.readRemoteSdp(*offer));
    ASSERT_TRUE(line.openAudio());
    const int channel = line.getAudioChannelId();

    // The core thread polls after every pass; the tones come out in order, one per pass.
    const std::size_t before = h.sink.count();
    h.audio->queueDtmf(channel, 5);
    h.audio->queueDtmf(channel, 11);
    ASSERT_TRUE(h.sink.waitForCount(before + 2, std::chrono::seconds(5)));
    core->pollDtmf();  // nothing left to report
    std::vector<int> tones;
    for (std::size_t i = before; i < h.sink.count(); ++i)
        h.sink.inspect(i, [&](const SIPCallbackCommand& r) {
            EXPECT_EQ(r.eventType, SIP_EVENT_DTMF_RECEIVED);
            // The first take on a fresh core hands out session id 1; the event carries that id and
            // not the dialog key 31.
            EXPECT_EQ(r.sessionId, 1);
            tones.push_back(r.dtmfTone);
        });
    EXPECT_EQ(tones, (std::vector<int>{5, 11}));
}

TEST(CoreLocalAddress, IndexesTheHostAddresses) {
    CoreHarness h;
    auto core = h.makeCore();
    // The query has to work before start, when it answers with an empty text instead of failing.
    EXPECT_EQ(core->getLocalIP(0), "") << "not initialized";
    ASSERT_TRUE(h.start(*core));
    EXPECT_EQ(core->getLocalIP(0), "192.0.2.10");
    EXPECT_EQ(core->getLocalIP(1), "198.51.100.20");
    // Two addresses are known, so index 2 is one past the end. It and a negative index both give
    // an empty text.
    EXPECT_EQ(core->getLocalIP(2), "");
    EXPECT_EQ(core->getLocalIP(-1), "");
}

}  // namespace
