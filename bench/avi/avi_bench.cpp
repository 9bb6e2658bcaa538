// The AVI source and reader beside libavformat:
//  - one VGA I420 frame read, converted and scaled to CIF by the AVI source, against
//    libavformat's av_read_frame + sws_scale to CIF BGR24;
//  - opening a file of about 0.9 GB (2000 VGA I420 frames and PCM written by ffmpeg)
//    with the index from OpenDML, from idx1 (the super index renamed away) and from a
//    movi scan (idx1 renamed away too), against avformat_open_input of the same file.
// The large file stays in the page cache between runs, so the figures are parse costs,
// not disk reads.

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "core/media/video/avi_reader.h"
#include "core/media/video/avi_test_file.h"
#include "core/media/video/read_avi_file.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace {

const int kQuietLibav = (av_log_set_level(AV_LOG_ERROR), 0);

class SteppingClock : public OrvaLib::IMonotonicClock {
public:
  uint64_t NowMs() const override { return nowMs_ += 40; }

private:
  mutable uint64_t nowMs_ = 10000;
};

const halvero::test::TempDir& Folder() {
  static halvero::test::TempDir dir;
  return dir;
}

std::string MakeFile(const char* name, int frames) {
  std::string path = Folder() / name;
  if (std::filesystem::exists(path)) return path;
  halvero::test::PeerProcess ffmpeg({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                     "testsrc=size=640x480:rate=25", "-f", "lavfi", "-i", "sine=r=8000", "-frames:v",
                                     std::to_string(frames), "-c:v", "rawvideo", "-pix_fmt", "yuv420p", "-c:a",
                                     "pcm_s16le", path},
                                    Folder().path());
  ffmpeg.wait(std::chrono::minutes(5));
  return path;
}

void BM_SourceReadFrameVgaToCif(benchmark::State& state) {
  SteppingClock clock;
  CReadAVIFile source(clock);
  if (source.Open(MakeFile("small.avi", 50).c_str(), 1) != 1) {
    state.SkipWithError("the file did not open");
    return;
  }
  std::vector<uint8_t> frame(352 * 288 * 3);
  for (auto _ : state) benchmark::DoNotOptimize(source.ReadFrame(frame.data(), static_cast<int>(frame.size()), 352, 288));
}
BENCHMARK(BM_SourceReadFrameVgaToCif)->Unit(benchmark::kMillisecond);

void BM_LibavReadFrameVgaToCif(benchmark::State& state) {
  std::string path = MakeFile("small.avi", 50);
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0) {
    state.SkipWithError("the file did not open");
    return;
  }
  SwsContext* scaler = sws_getContext(640, 480, AV_PIX_FMT_YUV420P, 352, 288, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr,
                                      nullptr, nullptr);
  std::vector<uint8_t> frame(352 * 288 * 3 + 256);
  AVPacket* packet = av_packet_alloc();
  for (auto _ : state) {
    for (;;) {
      if (av_read_frame(format, packet) < 0) {
        av_seek_frame(format, -1, 0, AVSEEK_FLAG_BACKWARD);
        continue;
      }
      if (packet->stream_index == 0 && packet->size == 640 * 480 * 3 / 2) break;
      av_packet_unref(packet);
    }
    const uint8_t* planes[3] = {packet->data, packet->data + 640 * 480, packet->data + 640 * 480 * 5 / 4};
    const int strides[3] = {640, 320, 320};
    uint8_t* out[1] = {frame.data()};
    const int outStride[1] = {352 * 3};
    sws_scale(scaler, planes, strides, 0, 480, out, outStride);
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  sws_freeContext(scaler);
  avformat_close_input(&format);
}
BENCHMARK(BM_LibavReadFrameVgaToCif)->Unit(benchmark::kMillisecond);

// Renames the first chunk id `from` in the file's first and last 16 MiB to `to`.
void Rename(const std::string& path, const char* from, const char* to) {
  int fd = ::open(path.c_str(), O_RDWR);
  const off_t size = lseek(fd, 0, SEEK_END);
  const off_t window = 16 << 20;
  for (off_t start : {off_t{0}, size > window ? size - window : off_t{0}}) {
    std::vector<char> bytes(static_cast<size_t>(std::min(window, size - start)));
    if (pread(fd, bytes.data(), bytes.size(), start) != static_cast<ssize_t>(bytes.size())) break;
    for (size_t at = 0; at + 4 <= bytes.size(); ++at) {
      if (std::memcmp(bytes.data() + at, from, 4) == 0) {
        if (pwrite(fd, to, 4, start + static_cast<off_t>(at)) != 4) break;
        ::close(fd);
        return;
      }
    }
  }
  ::close(fd);
}

enum Form { kOpenDml, kIdx1, kScan };

void BM_LibavOpenLargeFile(benchmark::State& state) {
  // Registered twice: before our reader's runs, on the file with its indexes, and after
  // them, when the file has lost its super index and idx1, so that libavformat rebuilds
  // its index by reading the file as our scan does.
  std::string path = MakeFile("large.avi", 2000);
  for (auto _ : state) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0) {
      state.SkipWithError("the file did not open");
      break;
    }
    avformat_close_input(&format);
  }
  state.SetLabel(state.range(0) == 0 ? "with indexes" : "no index");
}
BENCHMARK(BM_LibavOpenLargeFile)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_ReaderOpenLargeFile(benchmark::State& state) {
  std::string path = MakeFile("large.avi", 2000);
  const auto form = static_cast<Form>(state.range(0));
  if (form != kOpenDml) Rename(path, "indx", "JUNK");
  if (form == kScan) Rename(path, "idx1", "JUNK");
  for (auto _ : state) {
    AviReaderPtr reader(AviReader_open(path.c_str(), true));
    if (!reader || AviReader_frameCount(reader.get()) != 2000) {
      state.SkipWithError("wrong frame count");
      break;
    }
  }
  state.SetLabel(form == kOpenDml ? "OpenDML" : form == kIdx1 ? "idx1" : "movi scan");
}
BENCHMARK(BM_ReaderOpenLargeFile)->Arg(kOpenDml)->Arg(kIdx1)->Arg(kScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibavOpenLargeFile)->Arg(1)->Unit(benchmark::kMillisecond);


// Opening a file whose header says 4096 x 4096 (its frames are small) while the capture
// thread reads frames from the same source every 2 ms: the time per open, and the
// longest any read waited, which is the longest the outgoing pictures stood still
// because of the open (the camera's own period comes on top).
void BM_SourceOpenLargeHeaderBesideCapture(benchmark::State& state) {
  const std::string path = Folder() / "header4096.avi";
  if (!std::filesystem::exists(path)) {
    avitest::Spec spec;
    spec.width = 4096;
    spec.height = 4096;
    spec.frames = 10;
    spec.audio = false;
    spec.frameData = {avitest::Bytes(176 * 144 * 3, 0x40)};
    avitest::Write(path, avitest::Build(spec));
  }
  CReadAVIFile source;
  std::atomic<bool> stop{false};
  std::atomic<int64_t> longestUs{0};
  std::thread capture([&] {
    std::vector<uint8_t> frame(176 * 144 * 3);
    while (!stop) {
      const auto start = std::chrono::steady_clock::now();
      source.ReadFrame(frame.data(), static_cast<int>(frame.size()), 176, 144);
      const int64_t us =
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
      int64_t seen = longestUs.load();
      while (us > seen && !longestUs.compare_exchange_weak(seen, us)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  for (auto _ : state) {
    if (source.Open(path.c_str(), 1) != 1) {
      state.SkipWithError("the file did not open");
      break;
    }
  }
  stop = true;
  capture.join();
  state.counters["longest_capture_wait_ms"] = static_cast<double>(longestUs.load()) / 1000.0;
}
BENCHMARK(BM_SourceOpenLargeHeaderBesideCapture)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
