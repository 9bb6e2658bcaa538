// Per-frame costs of the video paths, each beside the bare library call it stands on:
//  - camera frames (YUYV, MJPEG) at VGA to bottom-up BGR24: the camera layer's converter
//    against a bare sws_scale / libavcodec decode + sws_scale;
//  - the engine's RGB24 resampler against sws_scale bilinear, shrinking and growing;
//  - drawing a VGA frame into a window through MIT-SHM against XPutImage (on an X server
//    of the program's own).

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>
#include <linux/videodev2.h>
// After the others: Xlib's macros clash with names in them.
#include <X11/Xlib.h>

#include <memory>
#include <vector>

#include "core/media/video/rgb24_resampler.h"
#include "platform/video/frame_converter.h"
#include "platform/video/video_render_x11.h"
#include "support/four_quadrant_picture.h"
#include "support/xvfb_server.h"

namespace {

// libswscale warns on every context about the full-range JPEG formats; the figures are
// what matters here.
const int kQuietLibav = (av_log_set_level(AV_LOG_ERROR), 0);

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// A packed picture at two bytes a pixel, 614400 bytes in all. The shifted term keeps the rows
// different: a row is 1280 bytes and 1280 * 7 = 8960 is exactly 35 * 256, so i * 7 alone would
// repeat the same row all the way down.
std::vector<uint8_t> YuyvPicture() {
  std::vector<uint8_t> frame(static_cast<size_t>(kWidth) * kHeight * 2);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  return frame;
}

// One VGA JPEG picture made by libavcodec's MJPEG encoder.
std::vector<uint8_t> MjpegPicture() {
  // Any failure that is checked below, from opening the codec to receiving the packet, leaves the
  // result empty, which callers can test for.
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->width = kWidth;
  context->height = kHeight;
  context->pix_fmt = AV_PIX_FMT_YUVJ422P;
  context->time_base = {1, 30};
  std::vector<uint8_t> jpeg;
  if (avcodec_open2(context, codec, nullptr) == 0) {
    AVFrame* frame = av_frame_alloc();
    frame->width = kWidth;
    frame->height = kHeight;
    frame->format = context->pix_fmt;
    av_frame_get_buffer(frame, 0);
    for (int plane = 0; plane < 3; ++plane) {
      // All three planes have full height because 4:2:2 halves the chroma in width only. A 4:2:0
      // format would have half the chroma rows, and this loop would then write past those planes.
      const int rows = kHeight;
      for (int y = 0; y < rows; ++y) {
        // Runs over the whole line size, alignment padding included; the sum wraps at 256, giving
        // a diagonal ramp.
        for (int x = 0; x < frame->linesize[plane]; ++x) frame->data[plane][y * frame->linesize[plane] + x] = uint8_t(x + y);
      }
    }
    AVPacket* packet = av_packet_alloc();
    // One frame in and one packet out, with no flush: this relies on the encoder not holding
    // pictures back.
    if (avcodec_send_frame(context, frame) == 0 && avcodec_receive_packet(context, packet) == 0) {
      // Copied out, since the packet's data goes when the packet is freed.
      jpeg.assign(packet->data, packet->data + packet->size);
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
  }
  avcodec_free_context(&context);
  return jpeg;
}

// The source stride passed to the converter is 1280 bytes, two per pixel. The output buffer takes
// its size from the converter after it is configured, and both buffers are made once, outside the
// timed loop.
void BM_YuyvToBgr24_CameraConverter(benchmark::State& state) {
  const auto frame = YuyvPicture();
  halvero::video::FrameConverter converter;
  converter.Configure({V4L2_PIX_FMT_YUYV, kWidth, kHeight, kWidth * 2}, kWidth, kHeight);
  std::vector<uint8_t> output(converter.OutputBytes());
  for (auto _ : state) benchmark::DoNotOptimize(converter.Convert(frame.data(), frame.size(), output.data()));
}
BENCHMARK(BM_YuyvToBgr24_CameraConverter);

void BM_YuyvToBgr24_BareSwscale(benchmark::State& state) {
  const auto frame = YuyvPicture();
  // Source and target sizes are equal, so this is format conversion without scaling. Building the
  // context is costly and stays outside the loop.
  SwsContext* scaler = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUYV422, kWidth, kHeight, AV_PIX_FMT_BGR24,
                                      SWS_BILINEAR, nullptr, nullptr, nullptr);
  std::vector<uint8_t> output(static_cast<size_t>(kWidth) * kHeight * 3);
  const uint8_t* source[1] = {frame.data()};
  const int sourceStride[1] = {kWidth * 2};
  uint8_t* target[1] = {output.data()};
  // A positive stride from the start of the buffer writes the rows top-down, 1920 bytes each.
  const int targetStride[1] = {kWidth * 3};
  for (auto _ : state) benchmark::DoNotOptimize(sws_scale(scaler, source, sourceStride, 0, kHeight, target, targetStride));
  sws_freeContext(scaler);
}
BENCHMARK(BM_YuyvToBgr24_BareSwscale);

void BM_MjpegToBgr24_CameraConverter(benchmark::State& state) {
  const auto jpeg = MjpegPicture();
  halvero::video::FrameConverter converter;
  // An empty picture is caught first, so the converter is configured only when there is something
  // to decode. The stride is 0 because compressed data has no fixed row length.
  if (jpeg.empty() || !converter.Configure({V4L2_PIX_FMT_MJPEG, kWidth, kHeight, 0}, kWidth, kHeight)) {
    state.SkipWithError("no MJPEG");
    return;
  }
  std::vector<uint8_t> output(converter.OutputBytes());
  for (auto _ : state) benchmark::DoNotOptimize(converter.Convert(jpeg.data(), jpeg.size(), output.data()));
}
BENCHMARK(BM_MjpegToBgr24_CameraConverter);

void BM_MjpegToBgr24_BareDecodeAndSwscale(benchmark::State& state) {
  auto jpeg = MjpegPicture();
  // libavcodec requires zeroed padding behind the input, as its bit readers may run past the end
  // of the data.
  jpeg.resize(jpeg.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  if (avcodec_open2(context, codec, nullptr) != 0) {
    state.SkipWithError("no MJPEG decoder");
    avcodec_free_context(&context);
    return;
  }
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  SwsContext* scaler = nullptr;
  std::vector<uint8_t> output(static_cast<size_t>(kWidth) * kHeight * 3);
  uint8_t* target[1] = {output.data()};
  const int targetStride[1] = {kWidth * 3};
  for (auto _ : state) {
    packet->data = jpeg.data();
    // The padding must exist in memory but is not part of the picture, so it is taken off the size
    // again. The packet only borrows the vector's bytes.
    packet->size = static_cast<int>(jpeg.size() - AV_INPUT_BUFFER_PADDING_SIZE);
    avcodec_send_packet(context, packet);
    if (avcodec_receive_frame(context, frame) != 0) continue;
    // The decoded format is known only after the first picture, so the context is made there;
    // later passes with the same parameters get the same one back.
    scaler = sws_getCachedContext(scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                  kWidth, kHeight, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, target, targetStride));
  }
  // Accepts null, which is what remains if no picture was ever decoded.
  sws_freeContext(scaler);
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&context);
}
BENCHMARK(BM_MjpegToBgr24_BareDecodeAndSwscale);

// (source width, height, target width, height): the inset (shrink) and CIF from QCIF (grow).
void ResampleSizes(benchmark::internal::Benchmark* bench) {
  // The shrink factors differ slightly by axis: 176 to 56 is about 3.14, 144 to 48 is exactly 3.
  // The last set doubles both.
  bench->Args({176, 144, 56, 48})->Args({352, 288, 116, 96})->Args({176, 144, 352, 288});
}

void BM_Resample_Rgb24Resampler(benchmark::State& state) {
  const int sw = int(state.range(0)), sh = int(state.range(1)), tw = int(state.range(2)), th = int(state.range(3));
  const auto source = halvero::test::FourQuadrantPicture(sw, sh);
  // Three bytes a pixel with no row padding. The widths in use are all multiples of 4, so rows
  // rounded up to four bytes would be no longer: 56 * 3 = 168.
  std::vector<uint8_t> target(static_cast<size_t>(tw) * th * 3);
  for (auto _ : state) benchmark::DoNotOptimize(Rgb24Resample(source.data(), sw, sh, target.data(), tw, th));
}
BENCHMARK(BM_Resample_Rgb24Resampler)->Apply(ResampleSizes);

void BM_Resample_SwscaleBilinear(benchmark::State& state) {
  const int sw = int(state.range(0)), sh = int(state.range(1)), tw = int(state.range(2)), th = int(state.range(3));
  const auto source = halvero::test::FourQuadrantPicture(sw, sh);
  std::vector<uint8_t> target(static_cast<size_t>(tw) * th * 3);
  // The same pixel format on both sides leaves only the scaling to measure; the channel order does
  // not matter as long as both agree.
  SwsContext* scaler =
      sws_getContext(sw, sh, AV_PIX_FMT_BGR24, tw, th, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
  const uint8_t* from[1] = {source.data()};
  const int fromStride[1] = {sw * 3};
  uint8_t* to[1] = {target.data()};
  const int toStride[1] = {tw * 3};
  for (auto _ : state) benchmark::DoNotOptimize(sws_scale(scaler, from, fromStride, 0, sh, to, toStride));
  sws_freeContext(scaler);
}
BENCHMARK(BM_Resample_SwscaleBilinear)->Apply(ResampleSizes);

// A VGA frame drawn 1:1 into a VGA window on the program's own X server.
void DrawIntoWindow(benchmark::State& state, CVideoRenderX11::Transfer transfer) {
  // Static, so the server starts on the first call and is shared by both drawing benchmarks and by
  // the repeated calls the library makes while it settles the iteration count.
  static halvero::test::XvfbServer server("800x600x24");
  if (!server.running()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  Display* display = XOpenDisplay(server.display().c_str());
  if (display == nullptr) {
    state.SkipWithError("no connection to Xvfb");
    return;
  }
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, kWidth, kHeight, 0, 0, 0);
  XMapWindow(display, window);
  // The renderer is given only the server's name and the window id, so the window must exist on
  // the server before Init; requests still queued on this connection would not guarantee that.
  XSync(display, False);
  const auto picture = halvero::test::FourQuadrantPicture(kWidth, kHeight);
  BitmapInfoHeader format = MakeRgb24Header(kWidth, kHeight);
  CVideoRenderX11 render(transfer, server.display().c_str());
  // Init reports success as 1. A failure does not return early, so the clean-up below serves both
  // outcomes.
  if (render.Init(window, &format) != 1) {
    state.SkipWithError("renderer did not initialise");
  } else {
    for (auto _ : state) benchmark::DoNotOptimize(render.Draw(picture.data(), 0, 0, kWidth, kHeight));
    // Names the transfer really used: a run that asked for shared memory without getting it shows
    // up as XPutImage.
    state.SetLabel(render.UsesSharedMemory() ? "MIT-SHM" : "XPutImage");
  }
  // Released while the window it draws into still exists; the window goes next and the connection
  // last.
  render.Release();
  XDestroyWindow(display, window);
  XCloseDisplay(display);
}

void BM_X11Draw_SharedMemory(benchmark::State& state) {
  DrawIntoWindow(state, CVideoRenderX11::Transfer::sharedMemoryWhenOffered);
}
BENCHMARK(BM_X11Draw_SharedMemory)->Unit(benchmark::kMicrosecond);

// Differs from the shared memory run only in the transfer asked for, so the gap between the two
// figures is the cost of the transfer.
void BM_X11Draw_PutImage(benchmark::State& state) { DrawIntoWindow(state, CVideoRenderX11::Transfer::putImageOnly); }
BENCHMARK(BM_X11Draw_PutImage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
