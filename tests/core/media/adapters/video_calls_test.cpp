// Two cores in one process in a video call, both with the virtual camera: each side's
// remote view shows the other's grey levels, hold stops both pictures and unhold brings
// them back without the hosts switching sending on again, the host's send switch stops
// and resumes one direction, with plain RTP and with SRTP. Then baresip as the other side.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "support/peer_namespace.h"
#include "tests/core/media/adapters/audio_call_side.h"
#include "tests/core/media/adapters/baresip_peer.h"
#include "tests/core/media/adapters/video_call_side.h"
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
    options.address = net.peerAddress();
    int sipPort = 0;
    const int probe = net.socketIn(SOCK_DGRAM, sipPort);
    ASSERT_GE(probe, 0);
    ::close(probe);
    options.sipPort = sipPort;
    options.rtpFirstPort = 40000 + static_cast<int>(::getpid() % 200) * 100;
    options.netns = net.name();
    options.toneSeconds = 30;
    options.video = true;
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

}  // namespace
}  // namespace halvero::test
