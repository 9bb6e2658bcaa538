// Video calls between two video adapters in this process, each on an engine of its own
// with a camera (a fake V4L2 device whose picture moves every frame, at 10 frames a
// second as the adapter captures) and H.264 on loopback:
// - capture-to-wire: from the camera frame entering the capture object to the last RTP
//   packet of that frame arriving at a relay socket on the way to the other side;
// - wire-to-draw: from the relay forwarding that packet to the other side's remote view
//   drawing the frame (the renderer only records the time: window drawing is not in it);
// - CPU per video call-second at CIF and VGA: both directions sending, whole-process CPU
//   over a fixed window, with the cameras alone (no call) measured in the same run so
//   their share can be told apart; beside it the same pictures as two ffmpeg pairs
//   (libx264 with the same preset and tune sending RTP, ffmpeg decoding it), the CPU of
//   all four processes over the same time.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/media/video/video_render_mgr.h"
#include "platform/video/fake_v4l2_system.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"
#include "tests/core/media/adapters/video_call_side.h"
#include "tests/core/media/rtp/rtp_test_sockets.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using halvero::rtp::test::SocketPair;
using halvero::rtp::test::bindPair;
using halvero::rtp::test::portOf;

constexpr HalveroWindow kWindowA = 0xA;
constexpr HalveroWindow kWindowB = 0xB;
constexpr int kPayloadType = 125;

struct Stamps {
    std::mutex lock;
    std::vector<Clock::time_point> times;
    void add() {
        std::lock_guard guard(lock);
        times.push_back(Clock::now());
    }
    std::vector<Clock::time_point> take() {
        std::lock_guard guard(lock);
        return std::exchange(times, {});
    }
};
Stamps gFrames;    // camera frames of side A
Stamps gWire;      // A's last packet of a frame at the relay
Stamps gForward;   // the same packet forwarded to B
Stamps gDraws;     // B's remote view drew

// Records when it draws in B's window; draws nothing.
class TimingRender : public CVideoRender {
public:
    int Init(NativeWindow window, const BitmapInfoHeader* format) override {
        window_ = window;
        format_ = *format;
        return 1;
    }
    int Draw(const uint8_t*, int, int, int, int) override {
        if (window_ == kWindowB) gDraws.add();
        return 1;
    }
    void Release() override {}
};

int onFrame(int, uint8_t*, int, int, int) {
    gFrames.add();
    return 0;
}

double processCpuSec() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double childrenCpuSec() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A camera whose picture moves every frame: diagonal colour ramps that slide.
std::shared_ptr<halvero::video::FakeV4l2System> movingCamera() {
    auto camera = halvero::video::FakeCameraAt(0, "Bench Camera", {V4L2_PIX_FMT_YUYV});
    camera.frameIntervalMs = 100;
    auto frame = std::make_shared<std::atomic<int>>(0);
    camera.picture = [frame](int x, int y, int, int, std::uint8_t bgr[3]) {
        if (x == 0 && y == 0) ++*frame;
        const int t = frame->load(std::memory_order_relaxed);
        bgr[0] = static_cast<std::uint8_t>(x + 3 * t);
        bgr[1] = static_cast<std::uint8_t>(y + 2 * t);
        bgr[2] = static_cast<std::uint8_t>((x ^ y) + t);
    };
    return std::make_shared<halvero::video::FakeV4l2System>(std::vector{camera});
}

// One side: an adapter on an engine with the moving camera, drawing into its window.
struct Side {
    halvero::test::ObjectVideoEngine* engine = nullptr;
    std::unique_ptr<halvero::media::VideoBase> video;
    SocketPair line = bindPair();

    explicit Side(HalveroWindow window) {
        halvero::media::VideoBase::Options options;
        auto cameras = movingCamera();
        options.createEngine = [this, cameras] {
            auto made = std::make_unique<halvero::test::ObjectVideoEngine>(cameras);
            engine = made.get();
            return made;
        };
        video = halvero::media::VideoBase::create(std::move(options));
        const halvero::api::ViewRect view{0, 0, 352, 288};
        video->setVideoImagePos(window, view, window, view);
    }
    // A channel to the port on loopback, sending; the id.
    int call(int remotePort, int sizeCode) {
        halvero::sip::VideoChannelRequest request;
        request.remoteAddress = "127.0.0.1";
        request.codecName = "H264";
        request.payloadType = kPayloadType;
        request.remotePort = remotePort;
        request.localPort = line.portBase;
        request.pictureSize = sizeCode;
        request.rtpSocket = line.rtp.get();
        request.rtcpSocket = line.rtcp.get();
        const int id = video->openChannel(request, false);
        if (id != 0) {
            line.rtp.release();
            line.rtcp.release();
            video->setChannelSending(id, true);
        }
        return id;
    }
};

// Forwards A's RTP to B, stamping the last packet of each frame on arrival and on leaving.
class Relay {
public:
    explicit Relay(int toPort) : toPort_(toPort), sockets_(bindPair()) {
        thread_ = std::thread([this] { run(); });
    }
    ~Relay() {
        stop_ = true;
        thread_.join();
    }
    int port() const { return sockets_.portBase; }

private:
    void run() {
        std::vector<std::uint8_t> packet(2048);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(toPort_));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        while (!stop_) {
            pollfd wait{sockets_.rtp.get(), POLLIN, 0};
            if (::poll(&wait, 1, 50) <= 0) continue;
            const ssize_t size = ::recv(sockets_.rtp.get(), packet.data(), packet.size(), 0);
            if (size < 12) continue;
            const bool marker = (packet[1] & 0x80) != 0 && (packet[1] & 0x7f) == kPayloadType;
            if (marker) gWire.add();
            // Stamped before it leaves: the other side may draw before sendto returns.
            if (marker) gForward.add();
            ::sendto(sockets_.rtp.get(), packet.data(), static_cast<std::size_t>(size), 0,
                     reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
    }

    int toPort_;
    SocketPair sockets_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// For each later event, the time since the latest earlier one [ms]; pairs further apart
// than a frame period are not the same frame.
std::vector<double> delays(const std::vector<Clock::time_point>& from, const std::vector<Clock::time_point>& to) {
    std::vector<double> out;
    for (const auto& end : to) {
        auto it = std::upper_bound(from.begin(), from.end(), end);
        if (it == from.begin()) continue;
        const double ms = std::chrono::duration<double, std::milli>(end - *std::prev(it)).count();
        if (ms < 100.0) out.push_back(ms);
    }
    std::sort(out.begin(), out.end());
    return out;
}

void printDelays(const char* what, const std::vector<double>& d) {
    if (d.empty()) {
        std::printf("%-34s no frames\n", what);
        return;
    }
    const auto at = [&](double q) { return d[std::min(d.size() - 1, std::size_t(q * double(d.size())))]; };
    std::printf("%-34s frames %4zu  median %6.2f ms  p95 %6.2f ms  max %6.2f ms\n", what, d.size(), at(0.5),
                at(0.95), d.back());
}

void latencyAtCif(std::chrono::seconds window) {
    Side a(kWindowA), b(kWindowB);
    Relay relay(b.line.portBase);
    a.engine->capture().SetFrameCallback(0, &onFrame);
    b.call(a.line.portBase, 2);
    a.call(relay.port(), 2);
    std::this_thread::sleep_for(window);
    a.engine->capture().SetFrameCallback(0, nullptr);
    a.video.reset();
    b.video.reset();
    const auto frames = gFrames.take(), wire = gWire.take(), forward = gForward.take(), draws = gDraws.take();
    printDelays("capture-to-wire, CIF H.264", delays(frames, wire));
    printDelays("wire-to-draw, CIF H.264", delays(forward, draws));
}

double cpuMsPerSecond(std::chrono::seconds window, int sizeCode, bool call) {
    Side a(kWindowA), b(kWindowB);
    if (call) {
        b.call(a.line.portBase, sizeCode);
        a.call(b.line.portBase, sizeCode);
    } else {
        // The cameras alone: capture runs (its preview draws nowhere) and nothing is encoded.
        for (Side* side : {&a, &b}) {
            side->video->setResolution(sizeCode);
            side->video->startLocalView(0);
        }
    }
    std::this_thread::sleep_for(1s);  // past the first key frames and the decoders' opening
    const double before = processCpuSec();
    std::this_thread::sleep_for(window);
    const double cpu = processCpuSec() - before;
    return cpu * 1000.0 / double(window.count());
}

// Two ffmpeg pairs: each encodes a moving test picture with libx264 (veryfast,
// zerolatency, one thread, a key frame every 10 frames) at 10 frames a second as RTP,
// the other decodes it from an SDP file; the CPU of all four over the run.
// sourceOnly: the two pictures made and thrown away, nothing coded (their share).
double ffmpegMsPerSecond(int seconds, int width, int height, bool sourceOnly) {
    if (!halvero::test::programExists("ffmpeg")) return -1;
    halvero::test::TempDir folder;
    const double before = childrenCpuSec();
    std::vector<std::unique_ptr<halvero::test::PeerProcess>> processes;
    const std::string source = "testsrc2=s=" + std::to_string(width) + "x" + std::to_string(height) + ":r=10";
    for (int pair = 0; pair < 2 && sourceOnly; ++pair) {
        processes.push_back(std::make_unique<halvero::test::PeerProcess>(
            std::vector<std::string>{"ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i", source,
                                     "-t", std::to_string(seconds), "-f", "null", "-"},
            folder.path()));
    }
    for (int pair = 0; pair < 2 && !sourceOnly; ++pair) {
        SocketPair free = bindPair();
        const int port = free.portBase;
        free = SocketPair{};
        const std::string sdp = folder / ("in" + std::to_string(pair) + ".sdp");
        std::FILE* file = std::fopen(sdp.c_str(), "w");
        std::fprintf(file,
                     "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\nm=video %d RTP/AVP 96\n"
                     "a=rtpmap:96 H264/90000\na=fmtp:96 packetization-mode=1\n",
                     port);
        std::fclose(file);
        processes.push_back(std::make_unique<halvero::test::PeerProcess>(
            std::vector<std::string>{"ffmpeg", "-nostdin", "-loglevel", "error", "-protocol_whitelist",
                                     "file,udp,rtp", "-i", sdp, "-t", std::to_string(seconds), "-f", "null", "-"},
            folder.path()));
        processes.push_back(std::make_unique<halvero::test::PeerProcess>(
            std::vector<std::string>{"ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i", source,
                                     "-t", std::to_string(seconds + 1), "-pix_fmt", "yuv420p", "-c:v", "libx264",
                                     "-preset", "veryfast", "-tune", "zerolatency", "-threads", "1", "-g", "10",
                                     "-f", "rtp", "rtp://127.0.0.1:" + std::to_string(port)},
            folder.path()));
    }
    for (auto& process : processes) process->wait(std::chrono::seconds(seconds + 10));
    processes.clear();
    return (childrenCpuSec() - before) * 1000.0 / double(seconds);
}

}  // namespace

int main() {
    CVideoRenderMgr::SetRendererFactory([](int) { return std::make_unique<TimingRender>(); });
    constexpr auto kWindow = std::chrono::seconds(10);
    std::printf("Video calls between two adapters in one process, H.264 on loopback, 10 frames/s\n");
    latencyAtCif(kWindow);
    const struct {
        const char* name;
        int code, width, height;
    } sizes[] = {{"CIF", 2, 352, 288}, {"VGA", 3, 640, 480}};
    for (const auto& size : sizes) {
        const double cameras = cpuMsPerSecond(kWindow, size.code, false);
        const double call = cpuMsPerSecond(kWindow, size.code, true);
        const int seconds = static_cast<int>(kWindow.count());
        const double ffmpeg = ffmpegMsPerSecond(seconds, size.width, size.height, false);
        const double ffmpegSource = ffmpegMsPerSecond(seconds, size.width, size.height, true);
        std::printf("CPU per video call-second, %s: %6.1f ms (of which the two fake cameras %5.1f ms); "
                    "two ffmpeg pairs %6.1f ms (of which their two test pictures %5.1f ms)\n",
                    size.name, call, cameras, ffmpeg, ffmpegSource);
    }
    CVideoRenderMgr::SetRendererFactory({});
    return 0;
}
