// One VGA camera frame into a 320 x 240 preview: our path (length checks, conversion and
// scaling to bottom-up BGR24, drawing through the X11 renderer) beside the bare library
// calls doing the same conversion and scaling (libswscale; libavcodec's MJPEG decoder).

#include <benchmark/benchmark.h>
#include <X11/Xlib.h>
#include <linux/videodev2.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "platform/video/fake_v4l2_system.h"
#include "platform/video/frame_converter.h"
#include "platform/video/video_render_x11.h"
#include "support/xvfb_server.h"

namespace {

using halvero::video::CameraFrameFormat;
using halvero::video::FrameConverter;

// Each benchmark below scales between these two sizes, so their times compare directly. Each side
// is halved, leaving a quarter of the pixels: 307,200 in, 76,800 out.
constexpr int kCameraWidth = 640, kCameraHeight = 480;
constexpr int kPreviewWidth = 320, kPreviewHeight = 240;

// A VGA frame of the fake camera's picture in a pixel format, as a driver would fill it.
std::vector<std::uint8_t> CameraFrame(std::uint32_t pixelFormat) {
  auto system = std::make_shared<halvero::video::FakeV4l2System>(
      std::vector<halvero::video::FakeCamera>{halvero::video::FakeCameraAt(0, "Bench", {pixelFormat})});
  const int fd = system->Open("/dev/video0", 0);
  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  format.fmt.pix.width = kCameraWidth;
  format.fmt.pix.height = kCameraHeight;
  format.fmt.pix.pixelformat = pixelFormat;
  // The calls follow the V4L2 streaming order. The format comes first because the buffers
  // requested next are sized for it.
  system->Ioctl(fd, VIDIOC_S_FMT, &format);
  v4l2_requestbuffers request{};
  request.count = 1;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  system->Ioctl(fd, VIDIOC_REQBUFS, &request);
  v4l2_buffer buffer{};
  buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  buffer.memory = V4L2_MEMORY_MMAP;
  // Fills in the length and m.offset that the mapping below needs. The zeroed index already names
  // the one requested buffer.
  system->Ioctl(fd, VIDIOC_QUERYBUF, &buffer);
  auto* memory = static_cast<std::uint8_t*>(system->Mmap(buffer.length, 0, 0, fd, buffer.m.offset));
  // A driver fills only buffers queued to it, so this comes before the wait for a frame.
  system->Ioctl(fd, VIDIOC_QBUF, &buffer);
  int on = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  system->Ioctl(fd, VIDIOC_STREAMON, &on);
  pollfd descriptor{fd, POLLIN, 0};
  system->Poll(&descriptor, 1, 1000);
  system->Ioctl(fd, VIDIOC_DQBUF, &buffer);
  // Copied before the unmapping, which makes memory invalid. bytesused is the length of the frame
  // itself; a compressed MJPEG frame can be shorter than the mapped buffer.
  std::vector<std::uint8_t> frame(memory, memory + buffer.bytesused);
  system->Munmap(memory, buffer.length);
  system->Close(fd);
  return frame;
}

// The last field is the bytes per row: packed YUYV takes two bytes a pixel, so 640 * 2 = 1280.
// Other formats get 0, as a compressed MJPEG frame has no fixed row length.
CameraFrameFormat FormatOf(std::uint32_t pixelFormat) {
  return {pixelFormat, kCameraWidth, kCameraHeight, pixelFormat == V4L2_PIX_FMT_YUYV ? kCameraWidth * 2 : 0};
}

// The X server and host window the drawing benchmarks share.
struct Screen {
  std::unique_ptr<halvero::test::XvfbServer> server;
  Display* display = nullptr;
  Window window = 0;

  // Either early return leaves window at 0, and display is still null, which the destructor
  // checks.
  Screen() {
    server = std::make_unique<halvero::test::XvfbServer>("640x480x24");
    if (!server->running()) return;
    display = XOpenDisplay(server->display().c_str());
    if (!display) return;
    const int screen = DefaultScreen(display);
    window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, kPreviewWidth, kPreviewHeight, 0, 0, 0);
    XMapWindow(display, window);
    // The renderer gets the display's name and the window id, not this connection, so the create
    // and map requests buffered here must have reached the server before the window is used.
    XSync(display, False);
  }
  // The body runs before the members are destroyed, so the connection is closed while the server
  // object still exists.
  ~Screen() {
    if (display) XCloseDisplay(display);
  }
};

// Built on the first call and kept until program exit. The conversion-only benchmarks never call
// it, so running them alone starts no X server.
Screen& SharedScreen() {
  static Screen screen;
  return screen;
}

// Set-up stays outside the timed loop. With draw false only the conversion is timed, so a Preview
// result less its Convert twin is roughly the cost of drawing.
void OurPath(benchmark::State& state, std::uint32_t pixelFormat, bool draw) {
  const auto frame = CameraFrame(pixelFormat);
  FrameConverter converter;
  if (!converter.Configure(FormatOf(pixelFormat), kPreviewWidth, kPreviewHeight)) {
    state.SkipWithError("converter did not configure");
    return;
  }
  // OutputBytes is asked for only after Configure has succeeded, and the one output buffer serves
  // all rounds.
  std::vector<std::uint8_t> output(converter.OutputBytes());
  CVideoRenderX11 renderer(CVideoRenderX11::Transfer::sharedMemoryWhenOffered,
                           draw ? SharedScreen().server->display().c_str() : nullptr);
  const BitmapInfoHeader header = MakeRgb24Header(kPreviewWidth, kPreviewHeight);
  // Without draw the test stops at its first operand, so the renderer is neither initialised nor
  // drawn with.
  if (draw && renderer.Init(SharedScreen().window, &header) != 1) {
    state.SkipWithError("no X server");
    return;
  }
  for (auto _ : state) {
    if (!converter.Convert(frame.data(), frame.size(), output.data())) state.SkipWithError("frame refused");
    if (draw) renderer.Draw(output.data(), 0, 0, kPreviewWidth, kPreviewHeight);
  }
  if (draw) XSync(SharedScreen().display, False);
}

void BM_PreviewYuyv(benchmark::State& state) { OurPath(state, V4L2_PIX_FMT_YUYV, true); }
void BM_ConvertYuyv(benchmark::State& state) { OurPath(state, V4L2_PIX_FMT_YUYV, false); }
void BM_PreviewMjpeg(benchmark::State& state) { OurPath(state, V4L2_PIX_FMT_MJPEG, true); }
void BM_ConvertMjpeg(benchmark::State& state) { OurPath(state, V4L2_PIX_FMT_MJPEG, false); }

void BM_BareSwscaleYuyv(benchmark::State& state) {
  const auto frame = CameraFrame(V4L2_PIX_FMT_YUYV);
  SwsContext* scaler = sws_getContext(kCameraWidth, kCameraHeight, AV_PIX_FMT_YUYV422, kPreviewWidth,
                                      kPreviewHeight, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
  std::vector<std::uint8_t> output(kPreviewWidth * kPreviewHeight * 3);
  // Packed YUYV is a single plane, so the other entries stay null. Rows are 1280 bytes in and 320
  // * 3 = 960 out.
  const std::uint8_t* planes[4] = {frame.data()};
  const int strides[4] = {kCameraWidth * 2};
  std::uint8_t* outPlanes[4] = {output.data()};
  const int outStrides[4] = {kPreviewWidth * 3};
  for (auto _ : state) sws_scale(scaler, planes, strides, 0, kCameraHeight, outPlanes, outStrides);
  sws_freeContext(scaler);
}

void BM_BareAvcodecMjpeg(benchmark::State& state) {
  const auto frame = CameraFrame(V4L2_PIX_FMT_MJPEG);
  std::vector<std::uint8_t> padded(frame);
  // libavcodec may read a little past the end of its input, so zeroed padding follows the frame;
  // packet->size below still gives the unpadded length.
  padded.resize(frame.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  AVCodecContext* decoder = avcodec_alloc_context3(codec);
  avcodec_open2(decoder, codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* picture = av_frame_alloc();
  SwsContext* scaler = nullptr;
  std::vector<std::uint8_t> output(kPreviewWidth * kPreviewHeight * 3);
  std::uint8_t* outPlanes[4] = {output.data()};
  const int outStrides[4] = {kPreviewWidth * 3};
  for (auto _ : state) {
    packet->data = padded.data();
    packet->size = static_cast<int>(frame.size());
    // Each MJPEG picture stands alone, so the same packet can be decoded again every round.
    avcodec_send_packet(decoder, packet);
    avcodec_receive_frame(decoder, picture);
    // The picture's size is known only after decoding. The first round creates the scaler, and
    // later rounds with the same parameters get it back unchanged.
    scaler = sws_getCachedContext(scaler, picture->width, picture->height, AV_PIX_FMT_YUV420P, kPreviewWidth,
                                  kPreviewHeight, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    sws_scale(scaler, picture->data, picture->linesize, 0, picture->height, outPlanes, outStrides);
    av_frame_unref(picture);
  }
  // The packet only borrowed the vector's bytes, so it lets go of them before it is freed.
  packet->data = nullptr;
  packet->size = 0;
  sws_freeContext(scaler);
  av_frame_free(&picture);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
}

// Registered by format, so each full path is reported next to its conversion alone and the bare
// library calls.
BENCHMARK(BM_PreviewYuyv)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvertYuyv)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareSwscaleYuyv)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PreviewMjpeg)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvertMjpeg)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareAvcodecMjpeg)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
