// Our core's audio against independent media peers: sipp as callee playing a G.711 file
// or echoing our RTP, and ffmpeg decoding the RTP we send (G.711 and G.723.1) from an
// SDP file. Run under the remote-peer tool, ffmpeg sits in a network namespace of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "core/media/audio/codec_g711.h"
#include "support/loopback_udp.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"
#include "tests/core/media/adapters/audio_call_side.h"

namespace halvero::test {
namespace {

using namespace std::chrono_literals;

constexpr double kOurHz = 1000;
constexpr double kPeerHz = 600;

// count ports from an even one, all free on every address a moment ago, found from a
// port the system picked: the peers' media stays in the ephemeral range, away from the
// ranges the test cores claim below it (and from each claim's end mark).
int freePortRun(int count) {
    for (int tries = 0; tries < 50; ++tries) {
        int picked = 0;
        const int probe = boundLoopbackSocket(picked);
        if (probe >= 0) ::close(probe);
        const int first = picked & ~1;
        if (first <= 1024 || first + count > 65535) continue;
        bool allFree = true;
        for (int port = first; port < first + count && allFree; ++port) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in any{};
            any.sin_family = AF_INET;
            any.sin_port = htons(static_cast<std::uint16_t>(port));
            allFree = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0;
            if (fd >= 0) ::close(fd);
        }
        if (allFree) return first;
    }
    return 0;
}

class AudioMediaPeers : public ::testing::Test {
protected:
    void SetUp() override { PendingEngines::install(std::chrono::milliseconds(10000), folder / "records"); }
    void TearDown() override { api::setServicesForNewCores(nullptr); }

    std::unique_ptr<PeerProcess> startSipp(const std::string& scenario, int sipPort, int mediaPort,
                                           std::vector<std::string> extra) {
        std::vector<std::string> args = {"sipp", "-sf", std::string(HALVERO_MEDIA_SCENARIOS) + "/" + scenario,
                                         "-i", "127.0.0.1", "-p", std::to_string(sipPort), "-mi", "127.0.0.1",
                                         "-mp", std::to_string(mediaPort), "-m", "1", "-timeout", "30s",
                                         "-nostdin"};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<PeerProcess>(args, folder.path());
    }

    TempDir folder;
};

struct SippCase { const char* name; const char* scenario; bool echo; double expectHz; };

class SippMedia : public AudioMediaPeers, public ::testing::WithParamInterface<SippCase> {};

TEST_P(SippMedia, CallCarriesThePeersSound) {
    if (!programExists("sipp")) GTEST_SKIP() << "sipp is not installed";
    // The peer's voice: a G.711 u-law capture of its tone.
    {
        std::ofstream stream(folder / "stream.ulaw", std::ios::binary);
        for (int i = 0; i < 16000; ++i) {
            const auto sample = static_cast<std::int16_t>(std::lround(8000 * std::sin(2 * M_PI * kPeerHz * i / 8000)));
            stream.put(static_cast<char>(OrvaLib::CCodecG711::EncodeSample(OrvaLib::CCodecG711::Law::kMu, sample)));
        }
    }
    AudioCallSide alice("alice", kOurHz, folder, {0});
    ASSERT_TRUE(alice.core);
    const int sipPort = freeUdpPort();
    // sipp's audio and video pairs.
    const int mediaPort = freePortRun(4);
    ASSERT_NE(mediaPort, 0);
    std::vector<std::string> extra;
    if (GetParam().echo) extra.push_back("-rtp_echo");
    auto sipp = startSipp(GetParam().scenario, sipPort, mediaPort, extra);
    int session = 0;
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!alice.waitForEvent(SIP_EVENT_INVITE_ANSWERED, 1s) && std::chrono::steady_clock::now() < end) {
        // sipp may still be starting: a call it never saw fails and is placed again.
        if (session == 0 || alice.countOf(SIP_EVENT_INVITE_FAILURE) > 0 || alice.countOf(SIP_EVENT_INVITE_CLOSED) > 0) {
            session = Halvero_call(alice.core, ("sip:peer@127.0.0.1:" + std::to_string(sipPort)).c_str(), true);
        }
    }
    ASSERT_TRUE(alice.waitForEvent(SIP_EVENT_INVITE_ANSWERED, 1s)) << sipp->output();
    EXPECT_TRUE(alice.hears(GetParam().expectHz, 8s)) << sipp->output();
    Halvero_terminateCall(alice.core, alice.sessionOf(SIP_EVENT_INVITE_ANSWERED));
    EXPECT_EQ(sipp->wait(10s), 0) << sipp->output();
}

INSTANTIATE_TEST_SUITE_P(Peers, SippMedia,
                         ::testing::Values(SippCase{"PlaysG711", "media_uas_stream.xml", false, kPeerHz},
                                           SippCase{"EchoesOurRtp", "media_uas_echo.xml", true, kOurHz}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FfmpegCase { const char* name; int payloadType; const char* encoding; double minimumAmplitude; };

class FfmpegReceiver : public AudioMediaPeers, public ::testing::WithParamInterface<FfmpegCase> {};

// ffmpeg reads our RTP from an SDP file and decodes it: the tone we sent is in what it
// decoded. Under remote-peer-net ffmpeg runs in the peer's namespace.
TEST_P(FfmpegReceiver, DecodesOurTone) {
    if (!programExists("ffmpeg") || !programExists("sipp")) GTEST_SKIP() << "ffmpeg or sipp is not installed";
    const char* peerAddress = std::getenv("PEER_ADDR");
    const char* peerNs = std::getenv("PEER_NS");
    const std::string mediaAddress = peerAddress ? peerAddress : "127.0.0.1";
    const FfmpegCase& c = GetParam();
    // ffmpeg's pair, then sipp's audio and video pairs.
    const int mediaPort = freePortRun(6);
    ASSERT_NE(mediaPort, 0);
    {
        std::ofstream sdp(folder / "in.sdp");
        sdp << "v=0\no=- 0 0 IN IP4 " << mediaAddress << "\ns=test\nc=IN IP4 " << mediaAddress << "\nt=0 0\n"
            << "m=audio " << mediaPort << " RTP/AVP " << c.payloadType << "\n"
            << "a=rtpmap:" << c.payloadType << " " << c.encoding << "/8000\n";
    }
    std::vector<std::string> ffmpegArgs;
    if (peerNs) ffmpegArgs = {"ip", "netns", "exec", peerNs};
    ffmpegArgs.insert(ffmpegArgs.end(), {"ffmpeg", "-nostdin", "-hide_banner", "-protocol_whitelist", "file,udp,rtp",
                                         "-i", folder / "in.sdp", "-t", "2", "-f", "s16le", "-ar", "8000", "-ac", "1",
                                         "-y", folder / "out.raw"});
    PeerProcess ffmpeg(ffmpegArgs, folder.path());

    AudioCallSide alice("alice", kOurHz, folder, {c.payloadType});
    ASSERT_TRUE(alice.core);
    const int sipPort = freeUdpPort();
    auto sipp = startSipp("media_uas_elsewhere.xml", sipPort, mediaPort + 2,
                          {"-set", "media_address", mediaAddress, "-set", "media_port", std::to_string(mediaPort),
                           "-set", "payload", std::to_string(c.payloadType), "-set", "encoding", c.encoding});
    int session = 0;
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!alice.waitForEvent(SIP_EVENT_INVITE_ANSWERED, 1s) && std::chrono::steady_clock::now() < end) {
        if (session == 0 || alice.countOf(SIP_EVENT_INVITE_FAILURE) > 0 || alice.countOf(SIP_EVENT_INVITE_CLOSED) > 0)
            session = Halvero_call(alice.core, ("sip:peer@127.0.0.1:" + std::to_string(sipPort)).c_str(), true);
    }
    ASSERT_TRUE(alice.waitForEvent(SIP_EVENT_INVITE_ANSWERED, 1s)) << sipp->output();
    EXPECT_EQ(ffmpeg.wait(20s), 0) << ffmpeg.output();
    Halvero_terminateCall(alice.core, alice.sessionOf(SIP_EVENT_INVITE_ANSWERED));

    std::ifstream in(folder / "out.raw", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> pcm(bytes.size() / 2);
    ASSERT_GT(pcm.size(), 8000u) << ffmpeg.output();
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    const std::vector<std::int16_t> tail(pcm.end() - 8000, pcm.end());
    EXPECT_GT(toneAmplitude(tail, kOurHz), c.minimumAmplitude) << ffmpeg.output();
    EXPECT_LT(toneAmplitude(tail, kPeerHz), 500.0);
}

INSTANTIATE_TEST_SUITE_P(Peers, FfmpegReceiver,
                         ::testing::Values(FfmpegCase{"Pcmu", 0, "PCMU", 5000}, FfmpegCase{"Pcma", 8, "PCMA", 5000},
                                           FfmpegCase{"G7231", 4, "G723", 2500}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvero::test
