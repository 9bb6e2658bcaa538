// Our core's audio against independent media peers: sipp as callee playing a G.711 file
// or echoing our RTP, and ffmpeg decoding the RTP we send (G.711 and G.723.1) from an
// SDP file. Run under the remote-peer tool, ffmpeg sits in a network namespace of its own.
// Calls in a row to sipp in a namespace of the test's own: ffmpeg decodes what each call
// carried, for every codec we send.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "core/media/audio/codec_g711.h"
#include "support/loopback_udp.h"
#include "support/peer_namespace.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"
#include "tests/core/media/adapters/audio_call_side.h"
#include "tests/core/media/adapters/sipp_media_callee.h"
#include "tests/core/sip/sipp_process.h"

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

// Calls uri until the call is answered (a peer still starting misses the first INVITE,
// and a call it never saw fails and is placed again); the answered session, 0 when none
// was answered within the limit.
int callUntilAnswered(AudioCallSide& side, const std::string& uri, std::chrono::milliseconds limit = 5s) {
    const int answered = side.countOf(SIP_EVENT_INVITE_ANSWERED);
    const auto endedCalls = [&] { return side.countOf(SIP_EVENT_INVITE_FAILURE) + side.countOf(SIP_EVENT_INVITE_CLOSED); };
    int ended = endedCalls();
    Halvero_call(side.core, uri.c_str(), true);
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (side.countOf(SIP_EVENT_INVITE_ANSWERED) > answered) return side.sessionOf(SIP_EVENT_INVITE_ANSWERED);
        if (endedCalls() != ended) {
            ended = endedCalls();
            Halvero_call(side.core, uri.c_str(), true);
        }
        side.sink.waitForCount(side.sink.count() + 1, 200ms);
    }
    return 0;
}

class AudioMediaPeers : public ::testing::Test {
protected:
    void SetUp() override { PendingEngines::install(std::chrono::milliseconds(10000), folder / "records"); }
    void TearDown() override { api::setServicesForNewCores(nullptr); }

    // sipp in the test's folder (the file it streams lies there), on a port it holds before
    // the call (see SippProcess), its media on ports it finds free itself: a port picked
    // here could be taken before sipp binds it.
    std::unique_ptr<SippProcess> startSipp(const std::string& scenario, std::vector<std::string> extra) {
        extra.insert(extra.begin(), {"-mi", "127.0.0.1"});
        return std::make_unique<SippProcess>(std::string(HALVERO_MEDIA_SCENARIOS) + "/" + scenario,
                                             SippProcess::kAnyPort, extra, SippHost{"", "127.0.0.1", folder.path()});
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
    std::vector<std::string> extra;
    if (GetParam().echo) extra.push_back("-rtp_echo");
    auto sipp = startSipp(GetParam().scenario, extra);
    const int session = callUntilAnswered(alice, "sip:peer@127.0.0.1:" + std::to_string(sipp->port()));
    ASSERT_GT(session, 0) << sipp->output();
    EXPECT_TRUE(alice.hears(GetParam().expectHz, 8s)) << sipp->output();
    Halvero_terminateCall(alice.core, session);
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
    // ffmpeg's pair, tried again while a test beside this one takes it before ffmpeg binds it.
    int mediaPort = 0;
    std::unique_ptr<PeerProcess> ffmpeg;
    bool listening = false;
    for (int tries = 0; tries < 5 && !listening; ++tries) {
        mediaPort = freePortRun(2);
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
                                             "-i", folder / "in.sdp", "-t", "2", "-f", "s16le", "-ar", "8000", "-ac",
                                             "1", "-y", folder / "out.raw"});
        ffmpeg = std::make_unique<PeerProcess>(ffmpegArgs, folder.path());
        // RTP, then RTCP on the port after it: ffmpeg gives up when that one is taken.
        listening = ffmpeg->waitUntilHoldsUdpPort(mediaPort) && ffmpeg->waitUntilHoldsUdpPort(mediaPort + 1);
    }
    ASSERT_TRUE(listening) << ffmpeg->output();

    AudioCallSide alice("alice", kOurHz, folder, {c.payloadType});
    ASSERT_TRUE(alice.core);
    auto sipp = startSipp("media_uas_elsewhere.xml",
                          {"-set", "media_address", mediaAddress, "-set", "media_port", std::to_string(mediaPort),
                           "-set", "payload", std::to_string(c.payloadType), "-set", "encoding", c.encoding});
    const int session = callUntilAnswered(alice, "sip:peer@127.0.0.1:" + std::to_string(sipp->port()));
    ASSERT_GT(session, 0) << sipp->output();
    EXPECT_EQ(ffmpeg->wait(20s), 0) << ffmpeg->output();
    Halvero_terminateCall(alice.core, session);

    std::ifstream in(folder / "out.raw", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> pcm(bytes.size() / 2);
    ASSERT_GT(pcm.size(), 8000u) << ffmpeg->output();
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    const std::vector<std::int16_t> tail(pcm.end() - 8000, pcm.end());
    EXPECT_GT(toneAmplitude(tail, kOurHz), c.minimumAmplitude) << ffmpeg->output();
    EXPECT_LT(toneAmplitude(tail, kPeerHz), 500.0);
}

INSTANTIATE_TEST_SUITE_P(Peers, FfmpegReceiver,
                         ::testing::Values(FfmpegCase{"Pcmu", 0, "PCMU", 5000}, FfmpegCase{"Pcma", 8, "PCMA", 5000},
                                           FfmpegCase{"G7231", 4, "G723", 2500}),
                         [](const auto& info) { return std::string(info.param.name); });

// Five calls in a row from one core, each to a sipp callee of its own whose answer sends
// our RTP to the test's endpoint in the peer namespace; ffmpeg decodes the payloads each
// call carried. A codec's state belongs to one stream: the far end's decoder starts from
// nothing at every call, so each call must carry the tone at the level of the first.
struct CallsCase {
    const char* name;
    int offered;          // the codec we offer
    int payloadType;      // the answer's number for it (iLBC's says the frame mode)
    const char* encoding; // the answer's rtpmap name
    std::vector<std::string> input;  // ffmpeg's raw demuxer for the payloads laid end to end
    const char* header;              // what that demuxer's file starts with
};

void PrintTo(const CallsCase& c, std::ostream* out) { *out << c.name; }

class CallsInARow : public AudioMediaPeers, public ::testing::WithParamInterface<CallsCase> {
protected:
    static constexpr int kCalls = 5;
    static constexpr double kSentAmplitude = 8000;  // the tone file's
    // The codecs' start is left out (and a decoder's own start); a second is judged.
    static constexpr std::uint32_t kSettleSamples = 4000;
    static constexpr std::uint32_t kJudgedSamples = 8000;

    // The tone's amplitude in what ffmpeg decoded from one call's payloads; -1 when
    // ffmpeg decoded too little.
    double decodedLevel(const std::vector<ReceivedRtp>& packets, int call) {
        const std::string name = "call" + std::to_string(call);
        {
            std::ofstream payloads(folder / (name + ".in"), std::ios::binary);
            payloads << GetParam().header;
            for (const ReceivedRtp& packet : packets) {
                if (packet.payloadType != GetParam().payloadType) continue;  // keep-alives and events
                payloads.write(reinterpret_cast<const char*>(packet.payload.data()),
                               static_cast<std::streamsize>(packet.payload.size()));
            }
        }
        std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner"};
        args.insert(args.end(), GetParam().input.begin(), GetParam().input.end());
        args.insert(args.end(), {"-i", folder / (name + ".in"), "-f", "s16le", "-ar", "8000", "-ac", "1", "-y",
                                 folder / (name + ".raw")});
        PeerProcess ffmpeg(args, folder.path());
        EXPECT_EQ(ffmpeg.wait(20s), 0) << ffmpeg.output();
        std::ifstream in(folder / (name + ".raw"), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.size() / 2 < kSettleSamples + kJudgedSamples) {
            ADD_FAILURE() << "call " << call << ": ffmpeg decoded " << bytes.size() / 2 << " samples\n" << ffmpeg.output();
            return -1;
        }
        std::vector<std::int16_t> judged(kJudgedSamples);
        std::memcpy(judged.data(), bytes.data() + 2 * kSettleSamples, 2 * judged.size());
        return toneAmplitude(judged, kOurHz);
    }
};

TEST_P(CallsInARow, EveryCallCarriesTheToneAtTheFirstCallsLevel) {
    if (!programExists("ffmpeg") || !programExists("sipp")) GTEST_SKIP() << "ffmpeg or sipp is not installed";
    PeerNamespace ns("calls");
    if (!ns.available()) GTEST_SKIP() << ns.problem();
    const CallsCase& c = GetParam();
    AudioCallSide alice("alice", kOurHz, folder, {c.offered}, ns.localAddress());
    ASSERT_TRUE(alice.core);
    std::vector<double> levels;
    for (int call = 1; call <= kCalls; ++call) {
        SippMediaCallee peer(ns, folder.path(), "media_uas_elsewhere.xml", true, c.payloadType, c.encoding);
        ASSERT_TRUE(peer.ok());
        const int session = callUntilAnswered(alice, peer.uri());
        ASSERT_GT(session, 0) << "call " << call << "\n" << peer.stoppedOutput();
        RtpEndpoint& media = peer.media();
        const auto sampleSpan = [&] {
            std::uint32_t first = 0, last = 0;
            bool seen = false;
            for (const ReceivedRtp& packet : media.packets()) {
                if (packet.payloadType != c.payloadType) continue;
                if (!seen) first = packet.timestamp;
                seen = true;
                last = packet.timestamp;
            }
            return last - first;
        };
        // With 100 ms to spare for packets lost on the way (ffmpeg decodes only those that came).
        const bool longEnough =
            media.waitUntil([&] { return sampleSpan() >= kSettleSamples + kJudgedSamples + 800; }, 15s);
        // The hang-up ends the call's audio before it returns: the next call starts after it.
        Halvero_terminateCall(alice.core, session);
        ASSERT_TRUE(longEnough) << "call " << call << ": " << media.count() << " packets";
        EXPECT_EQ(peer.sipp().wait(10s), 0) << peer.sipp().output();
        media.stop();
        levels.push_back(decodedLevel(media.packets(), call));
    }
    std::string figures;
    for (const double level : levels) figures += " " + std::to_string(std::lround(level));
    std::printf("[ figures  ] %s: tone amplitude per call (sent %.0f):%s\n", c.name, kSentAmplitude, figures.c_str());
    // The codec itself may change the level a little; the calls after the first, not at all.
    ASSERT_GT(levels.front(), 0.0);
    EXPECT_NEAR(20 * std::log10(levels.front() / kSentAmplitude), 0.0, 2.0) << figures;
    for (int call = 2; call <= kCalls; ++call) {
        const double level = levels[static_cast<std::size_t>(call - 1)];
        EXPECT_NEAR(20 * std::log10(std::max(level, 1.0) / levels.front()), 0.0, 1.0)
            << "call " << call << " against the first:" << figures;
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, CallsInARow,
                         ::testing::Values(CallsCase{"Pcmu", 0, 0, "PCMU", {"-f", "mulaw", "-ar", "8000", "-ac", "1"}, ""},
                                           CallsCase{"Pcma", 8, 8, "PCMA", {"-f", "alaw", "-ar", "8000", "-ac", "1"}, ""},
                                           CallsCase{"Gsm", 3, 3, "GSM", {"-f", "gsm"}, ""},
                                           CallsCase{"G729", 18, 18, "G729", {"-f", "g729"}, ""},
                                           CallsCase{"G7231", 4, 4, "G723", {"-f", "g723_1"}, ""},
                                           CallsCase{"Ilbc20ms", 98, 98, "iLBC", {"-f", "ilbc"}, "#!iLBC20\n"},
                                           CallsCase{"Ilbc30ms", 98, 97, "iLBC", {"-f", "ilbc"}, "#!iLBC30\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvero::test
