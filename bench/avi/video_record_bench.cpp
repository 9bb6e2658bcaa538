// The video recorder's cost per recorded frame against its 200 ms period, beside
// libavcodec's Microsoft Video 1 encoder and libavformat's AVI muxer doing the encode and
// write alone; and the longest time the record lock is held by each of its operations
// over a recorded call with a minute-long gap in the pictures.
//
// The recorder runs on a clock stepped by hand, so every timed call does the work of a
// due frame; the figures are CPU time of composing, copying, converting, encoding and
// writing to a file in the page cache.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "core/media/video/video_frame_callbacks.h"
#include "core/media/video/video_record.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace {

using halvero::test::ManualClock;

const int kQuietLibav = (av_log_set_level(AV_LOG_ERROR), 0);

constexpr int kFrames = 16;

// Moving diagonal bands in colour, a new position each frame, so the encoder sees a
// changing picture as from a camera.
std::vector<std::vector<uint8_t>> MovingPictures(int width, int height) {
  std::vector<std::vector<uint8_t>> pictures;
  for (int n = 0; n < kFrames; ++n) {
    std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        uint8_t* p = &picture[(static_cast<size_t>(y) * width + x) * 3];
        const int band = (x + y + n * 6) / 24;
        p[0] = static_cast<uint8_t>(band * 40);
        p[1] = static_cast<uint8_t>(x + n * 3);
        p[2] = static_cast<uint8_t>(y * 2);
      }
    }
    pictures.push_back(std::move(picture));
  }
  return pictures;
}

void BM_RecordFrame(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  halvero::test::TempDir dir;
  ManualClock clock{100000};
  CVideoRecord record(clock);
  record.SetPathName(dir.path().c_str(), "bench", mode);
  if (record.Enable(1) != 1) {
    state.SkipWithError("no recording");
    return;
  }
  const auto remote = MovingPictures(352, 288);
  const auto local = MovingPictures(176, 144);
  const int remoteBytes = static_cast<int>(remote[0].size());
  const int localBytes = static_cast<int>(local[0].size());
  int n = 0;
  for (auto _ : state) {
    // One frame due per call: the clock moves on by one period.
    clock.Advance(kVideoRecordFrameMs);
    if (mode == kVideoRecordBoth) record.PutLocalFrame(local[n % kFrames].data(), localBytes, 176, 144);
    record.PutRemoteFrame(remote[n % kFrames].data(), remoteBytes, 352, 288);
    ++n;
  }
  record.Enable(0);
  state.SetLabel(mode == kVideoRecordBoth ? "remote CIF + local QCIF inset" : "remote CIF");
  state.counters["period_ms"] = kVideoRecordFrameMs;
}
BENCHMARK(BM_RecordFrame)->Arg(kVideoRecordRemote)->Arg(kVideoRecordBoth)->Unit(benchmark::kMillisecond);

// The same pictures straight into libavcodec's encoder (converted to RGB555 beforehand)
// and libavformat's AVI muxer writing a file.
void BM_LibavEncodeAndMux(benchmark::State& state) {
  halvero::test::TempDir dir;
  const std::string path = dir / "libav.avi";
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MSVIDEO1);
  AVFormatContext* format = nullptr;
  avformat_alloc_output_context2(&format, nullptr, "avi", path.c_str());
  AVCodecContext* encoder = avcodec_alloc_context3(codec);
  encoder->width = 352;
  encoder->height = 288;
  encoder->pix_fmt = AV_PIX_FMT_RGB555LE;
  encoder->time_base = {1, 5};
  if (codec == nullptr || format == nullptr || avcodec_open2(encoder, codec, nullptr) < 0 ||
      avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) {
    state.SkipWithError("no encoder or muxer");
    return;
  }
  AVStream* stream = avformat_new_stream(format, nullptr);
  avcodec_parameters_from_context(stream->codecpar, encoder);
  stream->time_base = {1, 5};
  if (avformat_write_header(format, nullptr) < 0) {
    state.SkipWithError("no header");
    return;
  }
  std::vector<AVFrame*> frames;
  for (const auto& picture : MovingPictures(352, 288)) {
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_RGB555LE;
    frame->width = 352;
    frame->height = 288;
    av_frame_get_buffer(frame, 0);
    for (int y = 0; y < 288; ++y) {
      for (int x = 0; x < 352; ++x) {
        const uint8_t* p = &picture[(static_cast<size_t>(y) * 352 + x) * 3];
        const unsigned v = (p[2] >> 3u) << 10u | (p[1] >> 3u) << 5u | (p[0] >> 3u);
        frame->data[0][y * frame->linesize[0] + x * 2] = static_cast<uint8_t>(v);
        frame->data[0][y * frame->linesize[0] + x * 2 + 1] = static_cast<uint8_t>(v >> 8u);
      }
    }
    frames.push_back(frame);
  }
  AVPacket* packet = av_packet_alloc();
  int64_t n = 0;
  for (auto _ : state) {
    AVFrame* frame = frames[static_cast<size_t>(n % kFrames)];
    frame->pts = n;
    avcodec_send_frame(encoder, frame);
    while (avcodec_receive_packet(encoder, packet) >= 0) {
      packet->stream_index = stream->index;
      packet->pts = packet->dts = av_rescale_q(n, {1, 5}, stream->time_base);
      av_write_frame(format, packet);
      av_packet_unref(packet);
    }
    ++n;
  }
  av_write_trailer(format);
  avio_closep(&format->pb);
  avformat_free_context(format);
  av_packet_free(&packet);
  for (AVFrame* frame : frames) av_frame_free(&frame);
  avcodec_free_context(&encoder);
  state.SetLabel("encode + mux, no composing");
}
BENCHMARK(BM_LibavEncodeAndMux)->Unit(benchmark::kMillisecond);

// A recorded call: 30 s of sound every 20 ms and both pictures every 100 ms, then a
// minute with sound and no picture, then 10 s more. Every operation that takes the record
// lock is timed from the outside; each holds it for all of its work, so the longest call
// of each kind is the longest hold. Enable on makes the file and writes the header, off
// finishes it.
void BM_RecordLockHolds(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const auto remote = MovingPictures(352, 288);
  const auto local = MovingPictures(176, 144);
  std::vector<uint8_t> pcm(320, 3);
  // Each kind's longest hold: wall time (what a waiting thread sees, preemption on a
  // loaded machine included) and this thread's CPU time (the work itself).
  struct Longest {
    double wallMs = 0;
    double cpuMs = 0;
  };
  Longest enableOnMs, enableOffMs, audioMs, framesMs, gapMs;
  auto cpuNowMs = [] {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
  };
  auto timed = [&](Longest& longest, auto&& call) {
    const auto start = Clock::now();
    const double cpuStart = cpuNowMs();
    call();
    longest.cpuMs = std::max(longest.cpuMs, cpuNowMs() - cpuStart);
    longest.wallMs = std::max(longest.wallMs, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  };
  for (auto _ : state) {
    halvero::test::TempDir dir;
    ManualClock clock{100000};
    CVideoRecord record(clock);
    record.SetPathName(dir.path().c_str(), "call", kVideoRecordBoth);
    timed(enableOnMs, [&] { record.Enable(1); });
    int n = 0;
    auto talk = [&](int seconds, bool pictures, Longest& framesLongest) {
      for (int ms = 0; ms < seconds * 1000; ms += 20) {
        timed(audioMs, [&] { record.WriteAudio(pcm.data(), static_cast<int>(pcm.size())); });
        if (pictures && ms % 100 == 0) {
          // The due frames are written first, timed; the pictures then compose outside
          // the record lock and find nothing more due.
          timed(framesLongest, [&] { record.WriteFrames(); });
          record.PutLocalFrame(local[n % kFrames].data(), static_cast<int>(local[0].size()), 176, 144);
          record.PutRemoteFrame(remote[n % kFrames].data(), static_cast<int>(remote[0].size()), 352, 288);
          ++n;
        }
        clock.Advance(20);
      }
    };
    talk(30, true, framesMs);
    talk(60, false, framesMs);
    timed(gapMs, [&] { record.WriteFrames(); });  // 300 frames due: one encode
    talk(10, true, framesMs);
    timed(enableOffMs, [&] { record.Enable(0); });
  }
  const std::pair<const char*, const Longest*> kinds[] = {{"enable_on", &enableOnMs},
                                                          {"write_audio", &audioMs},
                                                          {"write_frames", &framesMs},
                                                          {"after_60s_gap", &gapMs},
                                                          {"enable_off", &enableOffMs}};
  for (const auto& [name, longest] : kinds) {
    state.counters[std::string(name) + "_wall_ms"] = longest->wallMs;
    state.counters[std::string(name) + "_cpu_ms"] = longest->cpuMs;
  }
}
BENCHMARK(BM_RecordLockHolds)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
