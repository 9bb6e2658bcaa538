// The video adapter and channel against ffmpeg as an independent peer in a network
// namespace of its own: ffmpeg decodes the H.264 we send from a camera (a fake V4L2
// device with a four-colour picture) and must see it upright with the host's default
// settings; ffmpeg's picture (red above blue) sent to us as H.264 must show upright in
// the remote view. Each is also run with the host's reverse flag, which turns it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "core/media/video/codec/h264_profile_level.h"
#include "platform/video/fake_v4l2_system.h"
#include "support/four_quadrant_picture.h"
#include "support/peer_namespace.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"
#include "tests/core/media/adapters/video_call_side.h"
#include "tests/core/media/rtp/rtp_test_sockets.h"
#include "tests/core/media/video/video_engine_fakes.h"

namespace halvero::test {
namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 352, kHeight = 288;
constexpr int kPayloadType = 125;
constexpr HalveroWindow kWindow = 0x77;

// Where ffmpeg runs: in a namespace of the test's own, or on loopback where none can be
// made.
struct Place {
    PeerNamespace ns{"video"};
    std::string local() const { return ns.available() ? ns.localAddress() : "127.0.0.1"; }
    std::string peer() const { return ns.available() ? ns.peerAddress() : "127.0.0.1"; }
    std::vector<std::string> command(std::vector<std::string> args) const {
        if (!ns.available()) return args;
        std::vector<std::string> wrapped = {"ip", "netns", "exec", ns.name()};
        wrapped.insert(wrapped.end(), args.begin(), args.end());
        return wrapped;
    }
    // An even port free at the peer's address a moment ago (ffmpeg binds it and the next).
    int freePeerPort() const {
        for (int attempt = 0; attempt < 50; ++attempt) {
            int port = 0;
            int fd = -1;
            if (ns.available()) {
                fd = ns.socketIn(SOCK_DGRAM, port);
            } else {
                rtp::test::SocketPair pair = rtp::test::bindPair();
                port = pair.portBase;
            }
            if (fd >= 0) ::close(fd);
            if (port > 0 && port % 2 == 0 && port < 65534) return port;
        }
        return 0;
    }
    std::uint32_t localIp() const {
        in_addr address{};
        ::inet_pton(AF_INET, local().c_str(), &address);
        return ntohl(address.s_addr);
    }
};

// A line's sockets at our address and the channel request towards the peer's port.
struct Line {
    rtp::test::SocketPair sockets;
    sip::VideoChannelRequest request;

    Line(const Place& place, int peerPort) : sockets(rtp::test::bindPair(place.localIp())) {
        request.remoteAddress = place.peer();
        request.codecName = "H264";
        request.payloadType = kPayloadType;
        request.remotePort = peerPort;
        request.localPort = sockets.portBase;
        request.pictureSize = 2;  // CIF
        request.rtpSocket = sockets.rtp.get();
        request.rtcpSocket = sockets.rtcp.get();
    }
    int open(media::VideoBase& video) {
        const int id = video.openChannel(request, false);
        if (id != 0) {
            sockets.rtp.release();  // the channel closed them
            sockets.rtcp.release();
        }
        return id;
    }
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The colour of pixel x, y (top row first) of a top-down BGR24 frame, each channel
// rounded to 0 or 255.
std::uint32_t roundedPixel(const std::uint8_t* frame, int width, int x, int y) {
    const std::uint8_t* p = frame + (static_cast<std::size_t>(y) * width + x) * 3;
    std::uint32_t rgb = 0;
    for (int c = 0; c < 3; ++c) rgb |= (p[2 - c] >= 128 ? 0xffu : 0u) << (16 - 8 * c);
    return rgb;
}

struct TurnCase {
    const char* name;
    bool hostReverse;
    bool upright;
};

class FfmpegDecodesOurCamera : public ::testing::TestWithParam<TurnCase> {};

TEST_P(FfmpegDecodesOurCamera, PictureIsUprightWithTheDefaultSettings) {
    if (!programExists("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const TurnCase& c = GetParam();
    const Place place;
    TempDir folder;
    const int port = place.freePeerPort();
    ASSERT_GT(port, 0);
    {
        std::ofstream sdp(folder / "in.sdp");
        sdp << "v=0\no=- 0 0 IN IP4 " << place.peer() << "\ns=ours\nc=IN IP4 " << place.peer()
            << "\nt=0 0\nm=video " << port << " RTP/AVP " << kPayloadType << "\na=rtpmap:" << kPayloadType
            << " H264/90000\na=fmtp:" << kPayloadType
            << " profile-level-id=" << video::H264ProfileLevelId(kWidth, kHeight) << ";packetization-mode=1\n";
    }
    PeerProcess ffmpeg(place.command({"ffmpeg", "-nostdin", "-hide_banner", "-protocol_whitelist", "file,udp,rtp",
                                      "-i", folder / "in.sdp", "-frames:v", "12", "-f", "rawvideo", "-pix_fmt",
                                      "bgr24", "-y", folder / "out.rgb"}),
                       folder.path());

    auto cameras = std::make_shared<video::FakeV4l2System>(
        std::vector{video::FakeCameraAt(0, "Desk Camera", {V4L2_PIX_FMT_BGR24})});
    auto base = makeObjectVideoBase(cameras);
    ASSERT_NE(base, nullptr);
    if (c.hostReverse) base->reverseSendingVideo(true);
    Line line(place, port);
    const int id = line.open(*base);
    ASSERT_NE(id, 0);
    base->setChannelSending(id, true);
    const int code = ffmpeg.wait(20s);
    base.reset();  // capture stops before the file is read
    ASSERT_EQ(code, 0) << ffmpeg.output();

    const std::string rgb = readFile(folder / "out.rgb");
    const std::size_t frameBytes = std::size_t(kWidth) * kHeight * 3;
    ASSERT_GE(rgb.size(), frameBytes) << ffmpeg.output();
    const auto* last = reinterpret_cast<const std::uint8_t*>(rgb.data() + (rgb.size() / frameBytes - 1) * frameBytes);
    std::vector<std::uint32_t> seen;
    for (auto [fx, fy] : {std::pair{1, 1}, {3, 1}, {1, 3}, {3, 3}})
        seen.push_back(roundedPixel(last, kWidth, kWidth * fx / 4, kHeight * fy / 4));
    const std::vector<std::uint32_t> upright = {kQuadrantTopLeft, kQuadrantTopRight, kQuadrantBottomLeft,
                                                kQuadrantBottomRight};
    const std::vector<std::uint32_t> turned = {kQuadrantBottomLeft, kQuadrantBottomRight, kQuadrantTopLeft,
                                               kQuadrantTopRight};
    EXPECT_EQ(seen, c.upright ? upright : turned);
}

INSTANTIATE_TEST_SUITE_P(Turns, FfmpegDecodesOurCamera,
                         ::testing::Values(TurnCase{"Default", false, true}, TurnCase{"HostReverse", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

class FfmpegPictureInOurView : public ::testing::TestWithParam<TurnCase> {};

TEST_P(FfmpegPictureInOurView, IsUprightWithTheDefaultSettings) {
    if (!programExists("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const TurnCase& c = GetParam();
    const Place place;
    TempDir folder;
    MemoryRenderers renderers;
    auto base = makeObjectVideoBase();
    ASSERT_NE(base, nullptr);
    const api::ViewRect view{0, 0, kWidth, kHeight};
    base->setVideoImagePos(kWindow, view, kWindow, view);
    if (c.hostReverse) base->reverseReceivedVideo(true);
    const int peerPort = place.freePeerPort();
    ASSERT_GT(peerPort, 0);
    Line line(place, peerPort);
    const int ourPort = line.request.localPort;
    ASSERT_NE(line.open(*base), 0);

    // Red above blue, as H.264 in RTP from ffmpeg's own encoder.
    const std::string source = "color=c=0xDC1E1E:s=352x288:r=15,drawbox=x=0:y=ih/2:w=iw:h=ih/2:color=0x1E1EDC:t=fill";
    PeerProcess ffmpeg(place.command({"ffmpeg", "-nostdin", "-hide_banner", "-re", "-f", "lavfi", "-i", source, "-t",
                                      "30", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-profile:v", "baseline",
                                      "-tune", "zerolatency", "-g", "10", "-f", "rtp", "-payload_type",
                                      std::to_string(kPayloadType),
                                      "rtp://" + place.local() + ":" + std::to_string(ourPort) +
                                          "?localport=" + std::to_string(peerPort)}),
                       folder.path());

    // Frames drawn in our window until a few have come, bounded in time.
    std::shared_ptr<CVideoRenderMemory> renderer;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
        renderer = renderers.ForWindow(kWindow);
        if (renderer && renderer->DrawCount() >= 5) break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(renderer && renderer->DrawCount() >= 5) << ffmpeg.output();
    const CVideoRenderMemory::Drawn drawn = renderer->LastDrawn();
    ffmpeg.stop();
    base.reset();
    const int width = drawn.right - drawn.left, height = drawn.bottom - drawn.top;
    ASSERT_EQ(drawn.surface.size(), std::size_t(width) * height);
    const auto rounded = [&](int x, int y) {
        const std::uint32_t rgb = drawn.surface[std::size_t(y) * width + x];
        std::uint32_t out = 0;
        for (int shift : {16, 8, 0}) out |= ((rgb >> shift & 0xff) >= 128 ? 0xffu : 0u) << shift;
        return out;
    };
    const std::uint32_t top = rounded(width / 2, height / 8), bottom = rounded(width / 2, height * 7 / 8);
    EXPECT_EQ(top, c.upright ? 0xff0000u : 0x0000ffu) << std::hex << "top 0x" << top << " bottom 0x" << bottom;
    EXPECT_EQ(bottom, c.upright ? 0x0000ffu : 0xff0000u);
}

INSTANTIATE_TEST_SUITE_P(Turns, FfmpegPictureInOurView,
                         ::testing::Values(TurnCase{"Default", false, true}, TurnCase{"HostReverse", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvero::test
