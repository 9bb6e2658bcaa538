// Two cores in one process in a video call, both with the virtual camera: each side's
// remote view shows the other's grey levels, hold stops both pictures and unhold brings
// them back without the hosts switching sending on again, the host's send switch stops
// and resumes one direction, with plain RTP and with SRTP. Then baresip as the other side.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "core/sip/sip_log.h"
#include "support/peer_namespace.h"
#include "tests/core/media/adapters/audio_call_side.h"
#include "tests/core/media/adapters/baresip_peer.h"
#include "tests/core/media/adapters/video_call_side.h"
#include "tests/core/media/rtp/rtp_test_sockets.h"
#include "tests/core/media/video/video_engine_fakes.h"
#include "core/media/video/avi_test_file.h"

namespace halvero::test {
namespace {

using namespace std::chrono_literals;

constexpr HalveroWindow kAliceWindow = 0xA11CE;
constexpr HalveroWindow kBobWindow = 0xB0B;

class VideoCalls : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { PendingEngines::install(200ms, folder / "records", [] { return std::unique_ptr<api::VideoBase>(makeObjectVideoBase()); }); }
    void TearDown() override { api::setServicesForNewCores(nullptr); }

    // A side that offers H.264, captures from the device (-1: none) and draws into its
    // window.
    static void enableVideo(AudioCallSide& side, HalveroWindow window, int deviceId, int srtpPolicy) {
        Halvero_addVideoCodec(side.core, 125);
        Halvero_setVideoDeviceId(side.core, deviceId);
        Halvero_setVideoImagePos(side.core, window, 16, 31, 352, 288, window, 16, 31, 352, 288);
        Halvero_setSrtp(side.core, srtpPolicy);
    }

    // Frames drawn in the window so far, and the last one's centre pixel.
    struct Seen {
        int draws = 0;
        std::uint32_t centre = 0;
    };
    Seen seen(HalveroWindow window) {
        auto renderer = renderers.ForWindow(window);
        if (!renderer) return {};
        const CVideoRenderMemory::Drawn last = renderer->LastDrawn();
        Seen result{renderer->DrawCount(), 0};
        const int width = last.right - last.left;
        const int height = last.bottom - last.top;
        if (width > 0 && height > 0 && last.surface.size() == std::size_t(width) * height)
            result.centre = last.surface[std::size_t(height / 2) * width + width / 2];
        return result;
    }
    // Whether at least `frames` more frames are drawn, and among them grey levels that
    // change (the virtual camera's picture is one grey level that rises each frame).
    bool showsGreyLevels(HalveroWindow window, int frames, std::chrono::milliseconds limit = 10s) {
        const int start = seen(window).draws;
        std::set<std::uint32_t> levels;
        bool grey = true;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            const Seen now = seen(window);
            if (now.draws > start) {
                const int r = now.centre >> 16 & 0xff, g = now.centre >> 8 & 0xff, b = now.centre & 0xff;
                grey = grey && std::abs(r - g) <= 4 && std::abs(g - b) <= 4;
                levels.insert(now.centre);
            }
            if (now.draws >= start + frames && levels.size() >= 3) return grey;
            std::this_thread::sleep_for(20ms);
        }
        const Seen last = seen(window);
        ADD_FAILURE() << "drawn " << last.draws - start << " frames, " << levels.size() << " levels, last centre 0x"
                      << std::hex << last.centre << (grey ? "" : ", not grey");
        return false;
    }
    // Whether no frame is drawn for `quiet` (after what was in flight), within limit.
    bool stops(HalveroWindow window, std::chrono::milliseconds quiet = 800ms, std::chrono::milliseconds limit = 5s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        int last = seen(window).draws;
        auto since = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(50ms);
            const int now = seen(window).draws;
            if (now != last) {
                last = now;
                since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - since >= quiet) {
                return true;
            }
        }
        return false;
    }

    TempDir folder;
    MemoryRenderers renderers;
};

TEST_P(VideoCalls, PicturesBothWaysHoldStopsThemUnholdResumes) {
    const int srtpPolicy = GetParam();
    AudioCallSide alice("alice", 1000, folder, {0});
    AudioCallSide bob("bob", 600, folder, {0});
    ASSERT_TRUE(alice.core && bob.core);
    enableVideo(alice, kAliceWindow, VIRTUAL_CAMERA_DEVICE_ID, srtpPolicy);
    enableVideo(bob, kBobWindow, VIRTUAL_CAMERA_DEVICE_ID, srtpPolicy);

    // Answering opens capture and both encoders on the core thread: slow under the
    // thread sanitizer on a busy machine.
    const auto [aliceSession, bobSession] = connect(alice, bob, "bob", 30s);
    ASSERT_GT(bobSession, 0);
    EXPECT_EQ(seen(kAliceWindow).draws + seen(kBobWindow).draws, 0) << "no video before the hosts send it";
    // The hosts switch video sending on (the video window's send box).
    ASSERT_TRUE(Halvero_sendVideoStream(alice.core, aliceSession, true));
    ASSERT_TRUE(Halvero_sendVideoStream(bob.core, bobSession, true));
    EXPECT_TRUE(showsGreyLevels(kAliceWindow, 10)) << "alice sees bob";
    EXPECT_TRUE(showsGreyLevels(kBobWindow, 10)) << "bob sees alice";

    ASSERT_TRUE(Halvero_hold(alice.core, aliceSession));
    ASSERT_TRUE(bob.waitForEvent(SIP_EVENT_REMOTE_HOLD));
    EXPECT_TRUE(stops(kAliceWindow)) << "held: alice shows no picture";
    EXPECT_TRUE(stops(kBobWindow)) << "held: bob gets no picture";

    // With SRTP the resume brings new keys and so new video channels; the cores switch
    // them on as the hold had left them.
    ASSERT_TRUE(resume(alice, aliceSession));
    ASSERT_TRUE(bob.waitForEvent(SIP_EVENT_REMOTE_UNHOLD));
    EXPECT_TRUE(showsGreyLevels(kAliceWindow, 5)) << "alice sees bob again";
    EXPECT_TRUE(showsGreyLevels(kBobWindow, 5)) << "bob sees alice again";

    ASSERT_TRUE(Halvero_sendVideoStream(bob.core, bobSession, false));
    EXPECT_TRUE(stops(kAliceWindow)) << "bob's send switch off";
    EXPECT_TRUE(showsGreyLevels(kBobWindow, 5)) << "alice still sends";
    ASSERT_TRUE(Halvero_sendVideoStream(bob.core, bobSession, true));
    EXPECT_TRUE(showsGreyLevels(kAliceWindow, 5));
    EXPECT_FALSE(Halvero_sendVideoStream(alice.core, 9999, true)) << "an unknown session";
}

INSTANTIATE_TEST_SUITE_P(Srtp, VideoCalls, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? std::string("Srtp") : std::string("Plain"); });

// One side sends an AVI file in place of its camera's picture: the other side's remote
// view shows the file's two colours in turn, never the camera's grey.
class VideoCallFromFile : public VideoCalls {};

TEST_F(VideoCallFromFile, RemoteViewShowsTheFilesPictures) {
    auto solid = [](int r, int g, int b) {
        avitest::Bytes frame(176 * 144 * 3);
        for (std::size_t i = 0; i < frame.size(); i += 3) {
            frame[i] = static_cast<std::uint8_t>(b);
            frame[i + 1] = static_cast<std::uint8_t>(g);
            frame[i + 2] = static_cast<std::uint8_t>(r);
        }
        return frame;
    };
    avitest::Spec spec;
    spec.width = 176;
    spec.height = 144;
    spec.rate = 5;
    spec.frames = 2;
    spec.audio = false;
    spec.frameData = {solid(210, 40, 40), solid(40, 210, 40)};
    const std::string file = folder / "colours.avi";
    avitest::Write(file, avitest::Build(spec));

    AudioCallSide alice("alice", 1000, folder, {0});
    AudioCallSide bob("bob", 600, folder, {0});
    ASSERT_TRUE(alice.core && bob.core);
    enableVideo(alice, kAliceWindow, VIRTUAL_CAMERA_DEVICE_ID, 0);
    enableVideo(bob, kBobWindow, VIRTUAL_CAMERA_DEVICE_ID, 0);
    Halvero_setPlayAVIFileToRemote(alice.core, file.c_str(), true, 1);
    const auto [aliceSession, bobSession] = connect(alice, bob, "bob");
    ASSERT_GT(bobSession, 0);
    ASSERT_TRUE(Halvero_sendVideoStream(alice.core, aliceSession, true));

    int red = 0, green = 0, grey = 0;
    const int start = seen(kBobWindow).draws;
    int last = start;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end && (red < 3 || green < 3)) {
        const Seen now = seen(kBobWindow);
        if (now.draws != last) {
            last = now.draws;
            const int r = now.centre >> 16 & 0xff, g = now.centre >> 8 & 0xff, b = now.centre & 0xff;
            red += r > g + 80 && r > b + 80;
            green += g > r + 80 && g > b + 80;
            grey += std::abs(r - g) <= 12 && std::abs(g - b) <= 12;
        }
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_GE(red, 3) << "drawn " << last - start;
    EXPECT_GE(green, 3) << "drawn " << last - start;
    EXPECT_EQ(grey, 0) << "the camera's picture was sent";
}

// A baresip with video in the namespace, on a SIP port free there; false when none is.
bool videoPeerOptions(const PeerNamespace& net, BaresipOptions& options) {
    options.address = net.peerAddress();
    int sipPort = 0;
    const int probe = net.socketIn(SOCK_DGRAM, sipPort);
    if (probe < 0) return false;
    ::close(probe);
    options.sipPort = sipPort;
    options.rtpFirstPort = 40000 + static_cast<int>(::getpid() % 200) * 100;
    options.netns = net.name();
    options.toneSeconds = 30;
    options.video = true;
    return true;
}

// baresip with its H.264 codecs and test picture, in a network namespace of the test's
// own, answers our video call: its picture shows in our remote view and it decodes ours.
// baresip lists H.264 twice (packetization modes 0 and 1) and matches our mode 1 offer
// only when its account names no video codecs ("video_codecs=H264" keeps just mode 0 and
// it would answer "m=video 0").
using VideoCallsBaresip = VideoCalls;

TEST_F(VideoCallsBaresip, PicturesBothWays) {
    if (!programExists("baresip")) GTEST_SKIP() << "baresip is not installed";
    if (!std::filesystem::exists("/usr/lib/baresip/modules/avcodec.so")) GTEST_SKIP() << "baresip-ffmpeg is not installed";
    const PeerNamespace net("vbares");
    if (!net.available()) GTEST_SKIP() << net.problem();
    AudioCallSide alice("alice", 1000, folder, {0}, net.localAddress());
    ASSERT_TRUE(alice.core);
    enableVideo(alice, kAliceWindow, VIRTUAL_CAMERA_DEVICE_ID, 0);
    BaresipOptions options;
    ASSERT_TRUE(videoPeerOptions(net, options));
    TempDir peerFolder;
    BaresipPeer bob(peerFolder.path(), options);
    ASSERT_TRUE(bob.process().waitForOutput("baresip is ready", 5s)) << bob.process().output();

    const std::string target = "sip:bob@" + options.address + ":" + std::to_string(options.sipPort);
    const int session = Halvero_call(alice.core, target.c_str(), true);
    ASSERT_GT(session, 0);
    ASSERT_TRUE(alice.waitForEvent(SIP_EVENT_INVITE_ANSWERED, 10s)) << bob.process().output();
    ASSERT_TRUE(Halvero_sendVideoStream(alice.core, session, true));
    // baresip logs the size of the first whole picture it decodes.
    EXPECT_TRUE(bob.process().waitForOutput("video: receiving with resolution", 10s))
        << bob.process().output();
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (seen(kAliceWindow).draws < 10 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
    EXPECT_GE(seen(kAliceWindow).draws, 10) << "baresip's test picture in our remote view";
    Halvero_terminateCall(alice.core, session);
}

// ---- H.264 packetization modes against independent peers. The answer's payload type and
// mode must be what we send: every packet we send carries the answer's number and only NAL
// unit types its mode allows, and ffmpeg, told the answer's format, decodes our RTP.

// The payload type and the fmtp line of the video in the last description of a text
// (a SIP message or a log of them); -1 and empty when it has none.
struct VideoFormat {
    int payloadType = -1;
    std::string fmtp;  // "a=fmtp:97 ..." without the line end
    int mode() const {
        const std::size_t at = fmtp.find("packetization-mode=");
        return at == std::string::npos ? 0 : std::atoi(fmtp.c_str() + at + 19);
    }
};
VideoFormat lastVideoFormat(const std::string& text) {
    VideoFormat format;
    const std::size_t media = text.rfind("m=video ");
    if (media == std::string::npos) return format;
    const std::size_t lineEnd = text.find_first_of("\r\n", media);
    const std::string line = text.substr(media, lineEnd - media);
    format.payloadType = std::atoi(line.c_str() + line.rfind(' ') + 1);
    const std::size_t fmtp = text.find("a=fmtp:" + std::to_string(format.payloadType) + " ", media);
    if (fmtp != std::string::npos) format.fmtp = text.substr(fmtp, text.find_first_of("\r\n", fmtp) - fmtp);
    return format;
}

// Whether a payload's NAL unit type is one the mode allows: single NAL units (1-23) in
// mode 0, also STAP-A (24) and FU-A (28) in mode 1.
bool allowedInMode(const std::vector<std::uint8_t>& payload, int mode) {
    if (payload.empty()) return false;
    const int type = payload[0] & 0x1F;
    if (type >= 1 && type <= 23) return true;
    return mode == 1 && (type == 24 || type == 28);
}

// ffmpeg decoding H.264 RTP on a UDP port of 127.0.0.1, told the format by an SDP file.
class FfmpegDecoder {
public:
    // The port is picked here and tried again while a test beside this one takes it
    // before ffmpeg binds it; ffmpeg holds it once this returns (unless it ended).
    FfmpegDecoder(const TempDir& folder, const VideoFormat& format) : folder_(folder) {
        onFreePort([&](int candidate) {
            port_ = candidate & ~1;
            {
                std::ofstream sdp(folder / "ours.sdp");
                sdp << "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=ours\nc=IN IP4 127.0.0.1\nt=0 0\nm=video " << port_
                    << " RTP/AVP " << format.payloadType << "\na=rtpmap:" << format.payloadType << " H264/90000\n"
                    << format.fmtp << "\n";
            }
            process_ = std::make_unique<PeerProcess>(
                std::vector<std::string>{"ffmpeg", "-nostdin", "-hide_banner", "-protocol_whitelist", "file,udp,rtp",
                                         "-i", folder / "ours.sdp", "-frames:v", "8", "-f", "rawvideo", "-pix_fmt",
                                         "bgr24", "-y", folder / "ours.rgb"},
                folder.path());
            // RTP, then RTCP on the port after it: ffmpeg gives up when that one is taken.
            return process_->waitUntilHoldsUdpPort(port_) && process_->waitUntilHoldsUdpPort(port_ + 1);
        });
    }
    int port() const { return port_; }
    PeerProcess& process() { return *process_; }
    std::size_t decodedBytes() const { return std::filesystem::exists(folder_ / "ours.rgb") ? std::filesystem::file_size(folder_ / "ours.rgb") : 0; }

private:
    const TempDir& folder_;
    int port_ = 0;
    std::unique_ptr<PeerProcess> process_;
};

// The RTP packet again, from what the sniffer kept.
std::vector<std::uint8_t> rtpBytes(const SniffedRtp& p) {
    std::vector<std::uint8_t> out = {0x80, static_cast<std::uint8_t>((p.marker ? 0x80 : 0) | p.payloadType),
                                     static_cast<std::uint8_t>(p.sequence >> 8), static_cast<std::uint8_t>(p.sequence)};
    for (std::uint32_t v : {p.timestamp, p.ssrc})
        for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(v >> shift));
    out.insert(out.end(), p.payload.begin(), p.payload.end());
    return out;
}

// Sends each packet of the payload type seen after `from` to 127.0.0.1:port; the index
// to go on from.
std::size_t forward(const std::vector<SniffedRtp>& packets, std::size_t from, int port, int payloadType) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (; from < packets.size(); ++from) {
        if (packets[from].payloadType != payloadType) continue;
        const std::vector<std::uint8_t> bytes = rtpBytes(packets[from]);
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    ::close(fd);
    return from;
}

// The interface of this namespace that holds an address.
std::string interfaceWith(const std::string& address) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    std::string name;
    for (ifaddrs* i = list; i != nullptr && name.empty(); i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
        if (address == text) name = i->ifa_name;
    }
    ::freeifaddrs(list);
    return name;
}

// Our video packets among what was sniffed: those of the answer's number (keep-alives
// before the host switched sending on go under 127).
struct SentVideo {
    int pictures = 0;
    int otherNumbers = 0;
    int outOfMode = 0;
};
SentVideo sentVideo(const std::vector<SniffedRtp>& packets, const VideoFormat& format) {
    SentVideo sent;
    for (const SniffedRtp& p : packets) {
        if (p.payloadType == media::KEEPALIVE_VIDEO_PAYLOAD_TYPE || p.payloadType == 0) continue;  // keep-alive, audio
        if (p.payloadType != format.payloadType) {
            ++sent.otherNumbers;
            continue;
        }
        ++sent.pictures;
        sent.outOfMode += !allowedInMode(p.payload, format.mode());
    }
    return sent;
}

using VideoCallsModes = VideoCalls;

// sipp offers H.264 in mode 0 alone; its video port is where the test listens.
TEST_F(VideoCallsModes, ModeZeroOnlyGetsSingleNalUnitsUnderItsNumber) {
    if (!programExists("sipp") || !programExists("ffmpeg")) GTEST_SKIP() << "sipp or ffmpeg is not installed";
    AudioCallSide alice("alice", 1000, folder, {0});
    ASSERT_TRUE(alice.core);
    enableVideo(alice, kAliceWindow, VIRTUAL_CAMERA_DEVICE_ID, 0);
    LoopbackRtpSniffer sniffer(1024, 65535);
    if (!sniffer.ok()) GTEST_SKIP() << "the packet sniffer needs root";
    // The peer's media ports: an audio pair and a video pair nobody reads but the sniffer.
    rtp::test::SocketPair audio = rtp::test::bindPair();
    rtp::test::SocketPair video = rtp::test::bindPair();
    SippProcess sipp(std::string(HALVERO_MEDIA_SCENARIOS) + "/video_uac_h264_mode0.xml", SippProcess::kAnyPort,
                     {"-set", "media_address", "127.0.0.1", "-set", "audio_port", std::to_string(audio.portBase), "-set",
                      "video_port", std::to_string(video.portBase), "-s", "alice",
                      "127.0.0.1:" + std::to_string(alice.sipPort)});
    ASSERT_TRUE(alice.waitForEvent(SIP_EVENT_INVITE_INCOMING, 15s)) << sipp.output();
    const int session = alice.sessionOf(SIP_EVENT_INVITE_INCOMING);
    ASSERT_TRUE(Halvero_answerCall(alice.core, session));
    ASSERT_TRUE(Halvero_sendVideoStream(alice.core, session, true));

    // Our answer, as sipp received it.
    VideoFormat answer;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while ((answer = lastVideoFormat(sipp.messages())).payloadType < 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(answer.payloadType, 96) << sipp.messages();
    EXPECT_EQ(answer.mode(), 0) << answer.fmtp;

    TempDir decoded;
    FfmpegDecoder ffmpeg(decoded, answer);
    std::size_t forwarded = 0;
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (!ffmpeg.process().finished() && std::chrono::steady_clock::now() < limit) {
        std::vector<SniffedRtp> ours;
        for (const SniffedRtp& p : sniffer.packets())
            if (p.destinationPort == video.portBase) ours.push_back(p);
        forwarded = forward(ours, forwarded, ffmpeg.port(), answer.payloadType);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(ffmpeg.process().wait(1s), 0) << ffmpeg.process().output();
    EXPECT_GE(ffmpeg.decodedBytes(), 176u * 144 * 3) << ffmpeg.process().output();
    Halvero_terminateCall(alice.core, session);
    EXPECT_EQ(sipp.wait(10s), 0) << sipp.output();

    std::vector<SniffedRtp> ours;
    for (const SniffedRtp& p : sniffer.packets())
        if (p.destinationPort == video.portBase) ours.push_back(p);
    const SentVideo sent = sentVideo(ours, answer);
    EXPECT_GT(sent.pictures, 10);
    EXPECT_EQ(sent.otherNumbers, 0);
    EXPECT_EQ(sent.outOfMode, 0) << "STAP-A or FU-A in mode 0";
}

// baresip, in a namespace of its own, calls us offering H.264 as 96 in mode 0 and as 97
// in mode 1: we answer 97 in mode 1 and send under 97.
TEST_F(VideoCallsModes, BaresipsTwoModesGetModeOneUnderItsNumber) {
    if (!programExists("baresip") || !programExists("ffmpeg")) GTEST_SKIP() << "baresip or ffmpeg is not installed";
    if (!std::filesystem::exists("/usr/lib/baresip/modules/avcodec.so")) GTEST_SKIP() << "baresip-ffmpeg is not installed";
    const PeerNamespace net("vmodes");
    if (!net.available()) GTEST_SKIP() << net.problem();
    AudioCallSide alice("alice", 1000, folder, {0}, net.localAddress());
    ASSERT_TRUE(alice.core);
    enableVideo(alice, kAliceWindow, VIRTUAL_CAMERA_DEVICE_ID, 0);
    sip::SipLog& log = sip::SipLog::instance();
    ASSERT_TRUE(log.enableIn(folder.path() + "/", 1));
    BaresipOptions options;
    ASSERT_TRUE(videoPeerOptions(net, options));
    options.commands = {"/dial " + alice.uri("alice")};
    LoopbackRtpSniffer sniffer(options.rtpFirstPort, options.rtpFirstPort + 2 * options.maxCalls + 98,
                               interfaceWith(net.localAddress()));
    if (!sniffer.ok()) GTEST_SKIP() << "the packet sniffer needs root";
    TempDir peerFolder;
    BaresipPeer bob(peerFolder.path(), options);

    ASSERT_TRUE(alice.waitForEvent(SIP_EVENT_INVITE_INCOMING, 15s)) << bob.process().output();
    const int session = alice.sessionOf(SIP_EVENT_INVITE_INCOMING);
    ASSERT_TRUE(Halvero_answerCall(alice.core, session));
    ASSERT_TRUE(Halvero_sendVideoStream(alice.core, session, true));
    EXPECT_TRUE(bob.process().waitForOutput("video: receiving with resolution", 15s)) << bob.process().output();

    // Our answer is the last description we sent.
    std::ifstream in(log.path());
    const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const VideoFormat answer = lastVideoFormat(logged);
    EXPECT_NE(logged.find("packetization-mode=0"), std::string::npos) << "baresip offered mode 0 too";
    EXPECT_EQ(answer.payloadType, 97) << logged;
    EXPECT_EQ(answer.mode(), 1) << answer.fmtp;

    TempDir decoded;
    FfmpegDecoder ffmpeg(decoded, answer);
    std::size_t forwarded = 0;
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (!ffmpeg.process().finished() && std::chrono::steady_clock::now() < limit) {
        forwarded = forward(sniffer.packets(), forwarded, ffmpeg.port(), answer.payloadType);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(ffmpeg.process().wait(1s), 0) << ffmpeg.process().output();
    EXPECT_GE(ffmpeg.decodedBytes(), 176u * 144 * 3) << ffmpeg.process().output();
    Halvero_terminateCall(alice.core, session);
    log.disable();

    const SentVideo sent = sentVideo(sniffer.packets(), answer);
    EXPECT_GT(sent.pictures, 10);
    EXPECT_EQ(sent.otherNumbers, 0);
    EXPECT_EQ(sent.outOfMode, 0);
}

}  // namespace
}  // namespace halvero::test
