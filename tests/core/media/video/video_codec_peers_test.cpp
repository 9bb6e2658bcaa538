// Our video codecs against ffmpeg as an independent peer: ffmpeg decodes the RTP we send
// (H.263 in RFC 2190, H.263+ in RFC 4629, H.264 in RFC 6184) from an SDP file, and we
// decode the RTP ffmpeg sends from its own test picture, with and without loss; a 4:2:2
// JPEG from ffmpeg goes through the MJPEG decoder. Under remote-peer-net ffmpeg runs in a
// network namespace of its own (PEER_NS, PEER_ADDR, LOCAL_ADDR).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/media/rtp/rtp_packet.h"
#include "core/media/video/codec/h264_profile_level.h"
#include "core/media/video/codec/video_decoder_mgr.h"
#include "core/media/video/codec/video_decoder_mjpg.h"
#include "core/media/video/codec/video_encoder_mgr.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"
#include "tests/core/media/video/video_test_picture.h"

namespace halvero::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// A variable that is set but empty comes back as an empty string, not as the fallback; only an
// unset one yields the fallback.
std::string EnvOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

// The peer's address and ours: both loopback unless remote-peer-net gave a namespace.
struct PeerPlace {
    // The defaults are read from the environment each time a PeerPlace is constructed, so each
    // test sees the values in force when it runs.
    std::string peerAddress = EnvOr("PEER_ADDR", "127.0.0.1");
    std::string localAddress = EnvOr("LOCAL_ADDR", "127.0.0.1");
    std::string ns = EnvOr("PEER_NS", "");

    // Prefixes the arguments with "ip netns exec" and the namespace, so {"ffmpeg", "-i"} becomes
    // {"ip", "netns", "exec", ns, "ffmpeg", "-i"}. With no namespace the arguments go back
    // unchanged and the peer runs beside us.
    std::vector<std::string> Command(std::vector<std::string> args) const {
        if (ns.empty()) return args;
        std::vector<std::string> wrapped = {"ip", "netns", "exec", ns};
        wrapped.insert(wrapped.end(), args.begin(), args.end());
        return wrapped;
    }
};

// Returns an open socket that the caller must close, with its port number in host order in port.
// On failure it returns -1, leaves port as it was and keeps no descriptor open.
int BoundUdpSocket(const std::string& address, int& port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Port 0 lets the system choose a free port; getsockname below reads back which one it chose.
    local.sin_port = 0;
    ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    socklen_t size = sizeof local;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(local.sin_port);
    return fd;
}

// An even port the system had free a moment ago (ffmpeg binds it, and the next for RTCP).
int FreeEvenPort(const std::string& address) {
    // The system picks the port, so an odd one is simply closed and another asked for, up to 50
    // times. A result of 0 means that no port was found, and the caller must check for it.
    for (int attempt = 0; attempt < 50; ++attempt) {
        int port = 0;
        const int fd = BoundUdpSocket(address, port);
        // A socket that cannot be bound ends the search at once, since the same address would be
        // tried again on every attempt.
        if (fd < 0) return 0;
        ::close(fd);
        // The upper bound leaves room for the RTCP port, which is this one plus one.
        if (port % 2 == 0 && port < 65534) return port;
    }
    return 0;
}

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, so
// callers check the size before they use the content.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct SentPacket {
    Bytes payload;
    bool marker;
};
// Global because the sink is a plain function registered with a null context, so it has no other
// place to put its packets. Whoever encodes clears it first, so that it holds the packets of one
// picture.
std::vector<SentPacket> gSent;
// Copies header->length bytes of payload, so the packet can still be read after Encode has
// returned.
void CollectPacket(void*, const std::uint8_t* data, const VideoPacketHeader* header) {
    gSent.push_back({Bytes(data, data + header->length), header->marker != 0});
}

// Samples one pixel well inside each half, away from the edge between the colours where
// compression blurs them. At 352 x 288 these are (88, 36) and (88, 252). An upside-down picture
// swaps the two colours and fails.
bool TopAndBottomRight(const std::uint8_t* frame, int width, int height) {
    return Near(PixelAt(frame, width, width / 4, height / 8), kTopColour) &&
           Near(PixelAt(frame, width, width / 4, height * 7 / 8), kBottomColour);
}

// The encoding is the name written to the SDP's rtpmap line and need not match codecName: H.263+
// is announced as H263-1998, yet ffprobe is expected to report h263.
struct OurStreamCase {
    const char* name;
    int type;
    int payloadType;
    const char* encoding;
    int width;
    int height;
    const char* codecName;  // what ffprobe calls it
};

class FfmpegDecodesOurStream : public ::testing::TestWithParam<OurStreamCase> {};

// ffmpeg reads our RTP from an SDP file and decodes our picture; for H.264 ffprobe finds
// the profile and level that the SDP announces.
TEST_P(FfmpegDecodesOurStream, PictureAndAnnouncedProfile) {
    if (!programExists("ffmpeg") || !programExists("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    const OurStreamCase& c = GetParam();
    const PeerPlace place;
    TempDir folder;
    // With a namespace, the peer's address belongs to the other side and can't be bound from here,
    // so the port is probed on our own address instead.
    const int port = FreeEvenPort(place.ns.empty() ? place.peerAddress : place.localAddress);
    ASSERT_GT(port, 0);
    const bool h264 = c.type == kVideoCodecH264Rtp;
    {
        // The enclosing block destroys the stream, which flushes and closes the file before ffmpeg
        // is started to read it.
        std::ofstream sdp(folder / "in.sdp");
        sdp << "v=0\no=- 0 0 IN IP4 " << place.peerAddress << "\ns=test\nc=IN IP4 " << place.peerAddress
            << "\nt=0 0\nm=video " << port << " RTP/AVP " << c.payloadType << "\na=rtpmap:" << c.payloadType << " "
            << c.encoding << "/90000\n";
        // Only H.264 carries a format line. Its profile-level-id is computed from the same size
        // the encoder is opened with, and ffprobe's report is compared with that size's level
        // further down.
        if (h264)
            sdp << "a=fmtp:" << c.payloadType << " profile-level-id="
                << halvero::video::H264ProfileLevelId(c.width, c.height) << ";packetization-mode=1\n";
    }
    const std::string elementary = folder / (h264 ? "out.h264" : "out.h263");
    // One input feeds two outputs: the compressed stream copied untouched for ffprobe, and decoded
    // BGR frames for the pixel checks. Each stops after 20 frames, so ffmpeg exits by itself, and
    // that exit is what ends the sending loop. The whitelist is needed because the SDP file leads
    // ffmpeg on to the rtp and udp protocols.
    PeerProcess ffmpeg(place.Command({"ffmpeg", "-nostdin", "-hide_banner", "-protocol_whitelist", "file,udp,rtp",
                                      "-i", folder / "in.sdp", "-map", "0:v", "-c", "copy", "-frames:v", "20", "-f",
                                      h264 ? "h264" : "h263", "-y", elementary, "-map", "0:v", "-frames:v", "20",
                                      "-f", "rawvideo", "-pix_fmt", "bgr24", "-y", folder / "out.rgb"}),
                       folder.path());

    int sourcePort = 0;
    const int fd = BoundUdpSocket(place.ns.empty() ? "127.0.0.1" : place.localAddress, sourcePort);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, place.peerAddress.c_str(), &to.sin_addr);

    gSent.clear();
    CVideoPacketRoute route;
    route.SetSink(nullptr, &CollectPacket);
    const BitmapInfoHeader format = MakeRgb24Header(c.width, c.height);
    CVideoEncoderMgr encoder(&route);
    ASSERT_EQ(encoder.Open(&format, c.type), 1);
    Bytes output(819200);
    std::uint16_t sequence = 1000;
    std::uint32_t timestamp = 0;
    // Paced at about 30 frames a second until ffmpeg has its frames, bounded in time.
    const auto end = std::chrono::steady_clock::now() + 20s;
    // Sending starts without waiting for ffmpeg to listen, so the first packets may go nowhere.
    // The stream therefore runs on for as long as ffmpeg does, rather than for a fixed count of 20
    // pictures.
    for (int i = 0; !ffmpeg.finished() && std::chrono::steady_clock::now() < end; ++i) {
        gSent.clear();
        const Bytes picture = TestPicture(c.width, c.height, i);
        std::uint8_t key = 0;
        // The packets reach gSent through the route's sink while Encode runs; the output buffer
        // itself is not what gets sent.
        ASSERT_GT(encoder.Encode(picture.data(), output.data(), output.size(), &key), 0);
        for (const SentPacket& p : gSent) {
            // The twelve-byte RTP header, high bytes first: version 2 without padding, extension
            // or contributing sources, then marker and payload type in one byte, sequence,
            // timestamp and a constant SSRC. For payload type 34 the second byte is 0x22, or 0xA2
            // on a packet with the marker. Sequence 1000 is sent as 0x03, 0xE8.
            Bytes packet = {0x80, static_cast<std::uint8_t>((p.marker ? 0x80 : 0) | c.payloadType),
                            static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence & 0xFF),
                            static_cast<std::uint8_t>(timestamp >> 24), static_cast<std::uint8_t>(timestamp >> 16),
                            static_cast<std::uint8_t>(timestamp >> 8), static_cast<std::uint8_t>(timestamp),
                            0x12, 0x34, 0x56, 0x78};
            packet.insert(packet.end(), p.payload.begin(), p.payload.end());
            ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            // Counts on across pictures, since a gap would look like loss to ffmpeg. The 16-bit
            // type wraps from 65535 to 0, as RTP expects.
            ++sequence;
        }
        // One frame at 30 a second on the 90000 Hz clock of the SDP is 90000 / 30 = 3000. It is
        // added after the packet loop so that all packets of a picture share one timestamp.
        timestamp += 3000;
        std::this_thread::sleep_for(33ms);  // pacing the stream, not waiting for an event
    }
    ::close(fd);
    ASSERT_EQ(ffmpeg.wait(5s), 0) << ffmpeg.output();

    const std::string rgb = ReadFile(folder / "out.rgb");
    const std::size_t frameBytes = static_cast<std::size_t>(c.width) * c.height * 3;
    ASSERT_GE(rgb.size(), frameBytes) << ffmpeg.output();
    // The last whole frame is judged, when the decoder has had the most time to settle. At 176 x
    // 144 a frame is 76032 bytes, so with 20 frames the last starts at 19 * 76032 = 1444608. The
    // size check above keeps the quotient at 1 or more; otherwise the unsigned subtraction would
    // wrap.
    const auto* last = reinterpret_cast<const std::uint8_t*>(rgb.data() + (rgb.size() / frameBytes - 1) * frameBytes);
    const Rgb top = PixelAt(last, c.width, c.width / 4, c.height / 8);
    const Rgb bottom = PixelAt(last, c.width, c.width / 4, c.height * 7 / 8);
    EXPECT_TRUE(TopAndBottomRight(last, c.width, c.height))
        << "top " << top.r << "," << top.g << "," << top.b << " bottom " << bottom.r << "," << bottom.g << ","
        << bottom.b << " frames " << rgb.size() / frameBytes << "\n" << ffmpeg.output();

    // Runs outside the namespace, since it only reads a file from the folder and needs no network.
    PeerProcess probe({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,profile,level,width,height",
                       "-of", "default=noprint_wrappers=1", elementary},
                      folder.path());
    ASSERT_EQ(probe.wait(10s), 0) << probe.output();
    const std::string report = probe.output();
    EXPECT_NE(report.find(std::string("codec_name=") + c.codecName), std::string::npos) << report;
    EXPECT_NE(report.find("width=" + std::to_string(c.width)), std::string::npos) << report;
    EXPECT_NE(report.find("height=" + std::to_string(c.height)), std::string::npos) << report;
    if (h264) {
        EXPECT_NE(report.find("profile=Constrained Baseline"), std::string::npos) << report;
        EXPECT_NE(report.find("level=" + std::to_string(halvero::video::H264LevelIdc(c.width, c.height))),
                  std::string::npos)
            << report;
    }
}

// Payload type 34 is the static RTP assignment for H.263; 115 and 125 lie in the dynamic range
// from 96 to 127 and get their meaning from the rtpmap line.
INSTANTIATE_TEST_SUITE_P(
    Ffmpeg, FfmpegDecodesOurStream,
    ::testing::Values(OurStreamCase{"H263Qcif", kVideoCodecH263Rtp, 34, "H263", 176, 144, "h263"},
                      OurStreamCase{"H263PlusCif", kVideoCodecH263PlusRtp, 115, "H263-1998", 352, 288, "h263"},
                      OurStreamCase{"H264Cif", kVideoCodecH264Rtp, 125, "H264", 352, 288, "h264"},
                      OurStreamCase{"H264Vga", kVideoCodecH264Rtp, 125, "H264", 640, 480, "h264"}),
    [](const auto& info) { return std::string(info.param.name); });

struct PeerStreamCase {
    const char* name;
    int type;
    std::vector<std::string> codecArgs;  // ffmpeg's encoder and RTP options
};

class FfmpegSendsToUs : public ::testing::TestWithParam<PeerStreamCase> {};

// ffmpeg's own picture at CIF to our decoder opened at QCIF: the size change is reported,
// then frames decode at CIF with the right colours. Every seventh of the first packets
// is lost; the picture is right again once a key frame has passed.
TEST_P(FfmpegSendsToUs, DecodesThePictureAndRecoversFromLoss) {
    if (!programExists("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const PeerStreamCase& c = GetParam();
    const PeerPlace place;
    TempDir folder;
    int port = 0;
    // Bound before ffmpeg starts, so the first packets, with the opening key frame, wait in the
    // socket buffer.
    const int fd = BoundUdpSocket(place.localAddress, port);
    ASSERT_GE(fd, 0);
    constexpr int kWidth = 352, kHeight = 288;
    // The top half red, the bottom half blue, as the test picture.
    const std::string source = "color=c=0xDC1E1E:s=352x288:r=30,drawbox=x=0:y=ih/2:w=iw:h=ih/2:color=0x1E1EDC:t=fill";
    // -re makes ffmpeg send at the source's frame rate instead of as fast as it can. The 30
    // seconds outlast the 25 second limit of the receive loop, so the stream does not run dry
    // first.
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-re", "-f", "lavfi", "-i", source,
                                     "-t", "30", "-pix_fmt", "yuv420p"};
    args.insert(args.end(), c.codecArgs.begin(), c.codecArgs.end());
    args.insert(args.end(), {"-f", "rtp", "rtp://" + place.localAddress + ":" + std::to_string(port)});
    PeerProcess ffmpeg(place.Command(args), folder.path());

    RecordingSizeListener listener;
    CVideoDecoderMgr decoder(&listener);
    const BitmapInfoHeader qcif = MakeRgb24Header(176, 144);
    ASSERT_EQ(decoder.Open(&qcif, &qcif, c.type), 1);
    // Sized for the CIF picture that is sent, not for the QCIF size the decoder is opened with, so
    // lack of room is never the reason for a missing frame.
    Bytes frame(kWidth * kHeight * 3);
    constexpr int kLossPackets = 60;
    constexpr int kFramesAfterLoss = 30;  // more than two key-frame intervals
    int packets = 0, lost = 0, framesAfterLoss = 0, rightAfterLoss = 0;
    bool lastRight = false;
    Bytes datagram(2048);
    const auto end = std::chrono::steady_clock::now() + 25s;
    while (framesAfterLoss < kFramesAfterLoss && std::chrono::steady_clock::now() < end) {
        // The half-second timeout brings the loop back to its deadline even when nothing arrives.
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 500) <= 0) continue;
        const ssize_t size = ::recv(fd, datagram.data(), datagram.size(), 0);
        if (size <= 0) continue;
        auto packet = halvero::rtp::RTPPacket::Parse(datagram.data(), static_cast<std::size_t>(size));
        if (!packet) continue;
        // The increment must stay on the left of the condition so that each parsed packet is
        // counted. Packets 7, 14 and so on up to 56 are dropped, which makes 60 / 7 = 8, the
        // number expected at the end.
        if (++packets <= kLossPackets && packets % 7 == 0) {
            ++lost;
            continue;
        }
        // Goes in as the room in the frame buffer and is passed by address, so it is set afresh
        // for each packet.
        int length = static_cast<int>(frame.size());
        const int bytes = decoder.Decode(packet->GetPayloadData(), static_cast<int>(packet->GetPayloadLength()),
                                         frame.data(), &length, packet->HasMarker() ? 1 : 0);
        // Only packets with the marker end a picture, so one verdict is taken for each frame after
        // the loss window.
        if (packets > kLossPackets && packet->HasMarker()) {
            ++framesAfterLoss;
            // The byte count matters as much as the colours: the buffer keeps the previous
            // picture, so a frame that failed to decode could otherwise pass on old pixels.
            lastRight = bytes == kWidth * kHeight * 3 && TopAndBottomRight(frame.data(), kWidth, kHeight);
            if (lastRight) ++rightAfterLoss;
        }
    }
    ::close(fd);
    ffmpeg.stop();
    EXPECT_EQ(lost, kLossPackets / 7);
    ASSERT_EQ(framesAfterLoss, kFramesAfterLoss) << ffmpeg.output();
    // Exactly one report is expected: the change from QCIF to CIF must not be announced again for
    // later frames or after the losses.
    EXPECT_EQ(listener.sizes, (std::vector<std::pair<int, int>>{{kWidth, kHeight}}));
    EXPECT_TRUE(lastRight);
    // Half of the frames is enough, because pictures may stay wrong until a key frame arrives, and
    // with one every 10 frames a good part of the 30 can pass first.
    EXPECT_GE(rightAfterLoss, kFramesAfterLoss / 2) << ffmpeg.output();
}

// Each case asks for a key frame every 10 frames, which the recovery count above relies on. The
// rfc2190 flag makes ffmpeg use the older H.263 payload format that this decoder type expects.
INSTANTIATE_TEST_SUITE_P(
    Ffmpeg, FfmpegSendsToUs,
    ::testing::Values(
        PeerStreamCase{"H264Baseline", kVideoCodecH264Rtp,
                       {"-c:v", "libx264", "-profile:v", "baseline", "-tune", "zerolatency", "-g", "10"}},
        PeerStreamCase{"H263Plus", kVideoCodecH263PlusRtp, {"-c:v", "h263p", "-g", "10"}},
        PeerStreamCase{"H263Rfc2190", kVideoCodecH263Rtp, {"-c:v", "h263", "-g", "10", "-rtpflags", "rfc2190"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A camera's 4:2:2 JPEG, made by ffmpeg, through the MJPEG decoder at its size.
TEST(MjpegPeer, JpegWithFourTwoTwoChromaDecodesWithTheRightColours) {
    if (!programExists("ffmpeg") || !programExists("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    TempDir folder;
    const std::string source = "color=c=0xDC1E1E:s=320x240,drawbox=x=0:y=ih/2:w=iw:h=ih/2:color=0x1E1EDC:t=fill";
    PeerProcess ffmpeg({"ffmpeg", "-nostdin", "-hide_banner", "-f", "lavfi", "-i", source, "-frames:v", "1",
                        "-pix_fmt", "yuvj422p", "-f", "mjpeg", "-y", folder / "picture.jpg"},
                       folder.path());
    ASSERT_EQ(ffmpeg.wait(10s), 0) << ffmpeg.output();
    // Confirms that ffmpeg really wrote 4:2:2; with another chroma layout the decoding below would
    // prove nothing about this one.
    PeerProcess probe({"ffprobe", "-v", "error", "-show_entries", "stream=pix_fmt", "-of", "default=nw=1",
                       folder / "picture.jpg"},
                      folder.path());
    ASSERT_EQ(probe.wait(10s), 0);
    EXPECT_NE(probe.output().find("yuvj422p"), std::string::npos) << probe.output();

    const std::string jpeg = ReadFile(folder / "picture.jpg");
    ASSERT_FALSE(jpeg.empty());
    CVideoDecoderMJPG decoder;
    ASSERT_EQ(decoder.OpenSize(320, 240), 1);
    Bytes frame(320 * 240 * 3);
    int length = static_cast<int>(frame.size());
    // A JPEG is a whole picture, so it goes in with one call and the marker set, and the answer is
    // the full 320 * 240 * 3 = 230400 bytes.
    ASSERT_EQ(decoder.Decode(reinterpret_cast<const std::uint8_t*>(jpeg.data()), static_cast<int>(jpeg.size()),
                             frame.data(), &length, 1),
              320 * 240 * 3);
    EXPECT_EQ(length, 320 * 240 * 3);
    EXPECT_TRUE(TopAndBottomRight(frame.data(), 320, 240));
    // The room is checked before anything is written.
    int small = 320 * 240 * 3 - 1;
    EXPECT_EQ(decoder.Decode(reinterpret_cast<const std::uint8_t*>(jpeg.data()), static_cast<int>(jpeg.size()),
                             frame.data(), &small, 1),
              0);
    decoder.Close();
}

}  // namespace
}  // namespace halvero::test
