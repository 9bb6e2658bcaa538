// The capture object and its sources: the virtual camera on a hand-driven clock, the
// camera rules (size, bits, rate) over the fake V4L2 device, the frame path's order
// (hook before the turns, preview the right way up) and whole-frame packets.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/media/video/v4l2_video_capture.h"
#include "core/media/video/video_capture.h"
#include "core/media/video/video_device_info.h"
#include "core/media/video/virtual_video_capture.h"
#include "platform/video/fake_v4l2_system.h"
#include "support/four_quadrant_picture.h"
#include "avi_test_file.h"
#include "support/temp_dir.h"
#include "video_engine_fakes.h"

namespace {

using namespace std::chrono_literals;
using halvero::video::FakeCameraAt;
using halvero::video::FakeV4l2System;

class ManualClock : public OrvaLib::IMonotonicClock {
public:
  uint64_t NowMs() const override {
    ++reads_;
    return nowMs_;
  }
  void Advance(uint64_t ms) { nowMs_ += ms; }
  int Reads() const { return reads_; }

private:
  std::atomic<uint64_t> nowMs_{5000};
  mutable std::atomic<int> reads_{0};
};

// Keeps the first byte of every frame and the frames' lengths.
class Levels {
public:
  static void Callback(void* owner, uint8_t* frame, int lengthBytes) {
    auto* self = static_cast<Levels*>(owner);
    std::lock_guard guard(self->lock_);
    bool uniform = true;
    for (int i = 1; i < lengthBytes; ++i) uniform = uniform && frame[i] == frame[0];
    self->levels_.push_back(uniform ? frame[0] : -1);
    self->lengths_.push_back(lengthBytes);
    self->changed_.notify_all();
  }
  bool WaitFor(size_t count) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, 5s, [&] { return levels_.size() >= count; });
  }
  std::vector<int> Seen() {
    std::lock_guard guard(lock_);
    return levels_;
  }
  std::vector<int> Lengths() {
    std::lock_guard guard(lock_);
    return lengths_;
  }

private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<int> levels_;
  std::vector<int> lengths_;
};

// Waits until the camera's thread has read the clock a few more times, so that it has
// taken its start time (after Open) or finished what the last clock step asked of it.
void LetTheCameraCatchUp(const ManualClock& clock) {
  const int reads = clock.Reads();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (clock.Reads() < reads + 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
}

TEST(VirtualVideoCapture, LevelsRiseByOneAndWrapAfter256Frames) {
  ManualClock clock;
  Levels levels;
  CVirtualVideoCapture camera(clock);
  camera.SetFrameCallback(&levels, &Levels::Callback);
  ASSERT_EQ(camera.Open(kVirtualCameraName, VideoCaptureSize(8, 6), 24, 1000.0), 1);
  LetTheCameraCatchUp(clock);
  clock.Advance(257);  // 257 periods of 1 ms, within the catch-up limit
  ASSERT_TRUE(levels.WaitFor(257));
  camera.Close();
  const auto seen = levels.Seen();
  EXPECT_EQ(seen[0], 0);
  EXPECT_EQ(seen[1], 1);
  EXPECT_EQ(seen[255], 255);
  EXPECT_EQ(seen[256], 0);
  EXPECT_EQ(levels.Lengths()[0], 8 * 6 * 3);
}

TEST(VirtualVideoCapture, AStallIsCaughtUpByAtMost300Ms) {
  ManualClock clock;
  Levels levels;
  CVirtualVideoCapture camera(clock);
  camera.SetFrameCallback(&levels, &Levels::Callback);
  ASSERT_EQ(camera.Open(kVirtualCameraName, VideoCaptureSize(4, 4), 24, 10.0), 1);  // 100 ms
  LetTheCameraCatchUp(clock);
  clock.Advance(100);
  ASSERT_TRUE(levels.WaitFor(1));
  clock.Advance(5000);  // a long stall: only about 301 ms are made up
  ASSERT_TRUE(levels.WaitFor(4));
  LetTheCameraCatchUp(clock);
  EXPECT_EQ(levels.Seen().size(), 4u);
  clock.Advance(100);
  ASSERT_TRUE(levels.WaitFor(5));
  camera.Close();
}

TEST(VirtualVideoCapture, RateIsClampedToAPeriodOf1MsTo1S) {
  const struct { double rate; int periodMs; } rows[] = {
      {10.0, 100}, {15.0, 66}, {0.0, 1000}, {-3.0, 1000}, {NAN, 1000}, {1e9, 1}, {1000.0, 1}};
  for (const auto& row : rows) EXPECT_EQ(CVirtualVideoCapture::PeriodMs(row.rate), row.periodMs) << row.rate;
  // A rate of 0 runs (one frame a second) instead of dividing by zero.
  ManualClock clock;
  Levels levels;
  CVirtualVideoCapture camera(clock);
  camera.SetFrameCallback(&levels, &Levels::Callback);
  ASSERT_EQ(camera.Open(kVirtualCameraName, VideoCaptureSize(4, 4), 24, 0.0), 1);
  LetTheCameraCatchUp(clock);
  clock.Advance(999);
  LetTheCameraCatchUp(clock);
  EXPECT_TRUE(levels.Seen().empty());
  clock.Advance(1);
  EXPECT_TRUE(levels.WaitFor(1));
  camera.Close();
}

TEST(V4l2VideoCapture, AskedSizeBitsAndRateFollowTheEngineRules) {
  const struct { int width, height, bits; double rate; int wantWidth, wantHeight, wantBits; double wantRate; } rows[] = {
      {300, 240, 24, 10, 320, 240, 24, 10},  // unknown width
      {352, 100, 24, 5, 352, 288, 24, 5},    // the height comes from the width
      {640, 480, 12, 30, 640, 480, 12, 30},
      {176, 144, 16, 4, 176, 144, 24, 15},
      {1600, 1, 24, 31, 1600, 1200, 24, 15},
  };
  for (const auto& row : rows) {
    const auto request = CV4l2VideoCapture::Normalise(VideoCaptureSize(row.width, row.height), row.bits, row.rate);
    EXPECT_EQ(request.widthPixels, row.wantWidth) << row.width;
    EXPECT_EQ(request.heightPixels, row.wantHeight) << row.width;
    EXPECT_EQ(request.bitCount, row.wantBits) << row.bits;
    EXPECT_EQ(request.framesPerSecond, row.wantRate) << row.rate;
  }
}

// What the capture object's frame hook is given.
struct HookFrames {
  static int Callback(int user, uint8_t* frame, int lengthBytes, int width, int height) {
    auto* self = reinterpret_cast<HookFrames*>(static_cast<intptr_t>(user));
    (void)self;
    std::lock_guard guard(Instance().lock);
    Instance().last.assign(frame, frame + lengthBytes);
    if (Instance().keepAll) Instance().all.push_back(Instance().last);
    Instance().width = width;
    Instance().height = height;
    ++Instance().count;
    Instance().changed.notify_all();
    return 0;
  }
  static HookFrames& Instance() {
    static HookFrames frames;
    return frames;
  }
  bool WaitFor(int frames) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, 5s, [&] { return count >= frames; });
  }
  void Reset(bool keepEveryFrame = false) {
    std::lock_guard guard(lock);
    count = 0;
    last.clear();
    all.clear();
    keepAll = keepEveryFrame;
  }
  std::mutex lock;
  std::condition_variable changed;
  std::vector<uint8_t> last;
  bool keepAll = false;
  std::vector<std::vector<uint8_t>> all;
  int width = 0, height = 0, count = 0;
};

uint32_t SeenPixel(const std::vector<uint8_t>& picture, int width, int height, int x, int y) {
  const uint8_t* pixel = &picture[(static_cast<size_t>(height - 1 - y) * width + x) * 3];
  return uint32_t{pixel[2]} << 16 | uint32_t{pixel[1]} << 8 | pixel[0];
}

// The quadrant colours of a bottom-up frame, top-left first (colour channels rounded
// to 0 or 255, since a camera's YUV or JPEG frame is not exact).
std::vector<uint32_t> Quadrants(const std::vector<uint8_t>& picture, int width, int height) {
  std::vector<uint32_t> colours;
  for (auto [fx, fy] : {std::pair{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}}) {
    const uint32_t rgb = SeenPixel(picture, width, height, int(fx * width), int(fy * height));
    uint32_t rounded = 0;
    for (int shift : {16, 8, 0}) rounded |= ((rgb >> shift & 0xff) >= 128 ? 0xffu : 0u) << shift;
    colours.push_back(rounded);
  }
  return colours;
}

const std::vector<uint32_t> kUpright = {halvero::test::kQuadrantTopLeft, halvero::test::kQuadrantTopRight,
                                        halvero::test::kQuadrantBottomLeft, halvero::test::kQuadrantBottomRight};
const std::vector<uint32_t> kTurned = {halvero::test::kQuadrantBottomLeft, halvero::test::kQuadrantBottomRight,
                                       halvero::test::kQuadrantTopLeft, halvero::test::kQuadrantTopRight};

class VideoCaptureTest : public ::testing::Test {
protected:
  void SetUp() override { HookFrames::Instance().Reset(); }
  halvero::test::MemoryRenderers renderers_;
};

TEST_F(VideoCaptureTest, CameraFramesArriveBottomUpAtTheEngineSize) {
  const struct { const char* name; uint32_t pixelFormat; } rows[] = {
      {"YUYV", V4L2_PIX_FMT_YUYV}, {"MJPEG", V4L2_PIX_FMT_MJPEG}, {"BGR24", V4L2_PIX_FMT_BGR24}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    HookFrames::Instance().Reset();
    auto system = std::make_shared<FakeV4l2System>(std::vector{FakeCameraAt(0, "Desk Camera", {row.pixelFormat})});
    CVideoCapture capture(system);
    capture.SetFrameCallback(0, &HookFrames::Callback);
    // 352 x 100 asks for 352 x 288: the capture format follows what the camera gives.
    BitmapInfoHeader format = MakeRgb24Header(352, 100);
    ASSERT_EQ(capture.Open("Desk Camera", &format, 0, 10), 1);
    ASSERT_TRUE(HookFrames::Instance().WaitFor(2));
    EXPECT_EQ(capture.CaptureFormat().height, 288);
    capture.Close();
    std::lock_guard guard(HookFrames::Instance().lock);
    EXPECT_EQ(HookFrames::Instance().width, 352);
    EXPECT_EQ(HookFrames::Instance().height, 288);
    ASSERT_EQ(HookFrames::Instance().last.size(), 352u * 288 * 3);
    EXPECT_EQ(Quadrants(HookFrames::Instance().last, 352, 288), kUpright);
  }
  auto system = std::make_shared<FakeV4l2System>(std::vector{FakeCameraAt(0, "Desk Camera")});
  CVideoCapture capture(system);
  BitmapInfoHeader format = MakeRgb24Header(320, 240);
  EXPECT_EQ(capture.Open("Other Camera", &format, 0, 10), 0);
  EXPECT_FALSE(capture.IsOpen());
}

TEST_F(VideoCaptureTest, CloseReturnsFromAStalledCamera) {
  auto camera = FakeCameraAt(0, "Desk Camera");
  camera.stalled = true;
  auto system = std::make_shared<FakeV4l2System>(std::vector{camera});
  CVideoCapture capture(system);
  BitmapInfoHeader format = MakeRgb24Header(320, 240);
  ASSERT_EQ(capture.Open("Desk Camera", &format, 0, 10), 1);
  EXPECT_EQ(capture.Close(), 1);
  EXPECT_FALSE(capture.IsOpen());
  EXPECT_EQ(system->OpenDescriptors(), 0);
}

TEST_F(VideoCaptureTest, HookSeesTheFrameBeforeTheTurnsAndThePreviewShowsItUpright) {
  auto system = std::make_shared<FakeV4l2System>(std::vector{FakeCameraAt(0, "Desk Camera", {V4L2_PIX_FMT_BGR24})});
  // (reverse sending, reverse local view) -> the preview's quadrants
  const struct { int sending, localView; const std::vector<uint32_t>* preview; } rows[] = {
      {1, 0, &kUpright}, {0, 1, &kTurned}, {1, 1, &kTurned}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "sending " << row.sending << " local view " << row.localView);
    HookFrames::Instance().Reset();
    CVideoCapture capture(system);
    capture.SetFrameCallback(0, &HookFrames::Callback);
    capture.ReverseLocalView(row.localView);
    BitmapInfoHeader format = MakeRgb24Header(176, 144);
    ASSERT_EQ(capture.Open("Desk Camera", &format, row.sending, 10), 1);
    ASSERT_EQ(capture.SetLocalPreview(1, 0x400002, 0, 0, 176, 144), 1);
    ASSERT_TRUE(HookFrames::Instance().WaitFor(3));
    capture.Close();
    {
      std::lock_guard guard(HookFrames::Instance().lock);
      EXPECT_EQ(Quadrants(HookFrames::Instance().last, 176, 144), kUpright) << "hook";
    }
    const auto shown = renderers_.Last()->LastDrawn().picture;
    ASSERT_EQ(shown.size(), 176u * 144 * 3);
    EXPECT_EQ(Quadrants(shown, 176, 144), *row.preview) << "preview";
  }
}

// Whole-frame packets of the H.264 encoder reach the sink with the engine's header.
struct SinkPackets {
  static void Callback(void* user, const uint8_t*, const VideoPacketHeader* header) {
    auto* self = static_cast<SinkPackets*>(user);
    std::lock_guard guard(self->lock);
    self->headers.push_back(*header);
    self->changed.notify_all();
  }
  bool WaitFor(size_t count) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, 10s, [&] { return headers.size() >= count; });
  }
  std::mutex lock;
  std::condition_variable changed;
  std::vector<VideoPacketHeader> headers;
};

// An AVI file as the picture sent: a 4 x 4 I420 file, white over black, replaces the
// camera's quadrants in every frame the hook sees, scaled to the capture size; switched
// off, the camera's picture passes again.
TEST_F(VideoCaptureTest, AnAviFileReplacesTheCameraPictureUntilSwitchedOff) {
  halvero::test::TempDir dir;
  avitest::Spec spec;
  spec.width = 4;
  spec.height = 4;
  spec.handler = "I420";
  spec.compression = 0x30323449;  // "I420"
  avitest::Bytes yuv(4 * 4 * 3 / 2, 128);
  for (int i = 0; i < 16; ++i) yuv[static_cast<size_t>(i)] = i < 8 ? 235 : 16;
  spec.frameData = {yuv};
  const std::string path = dir / "picture.avi";
  avitest::Write(path, avitest::Build(spec));

  auto system = std::make_shared<FakeV4l2System>(std::vector{FakeCameraAt(0, "Desk Camera", {V4L2_PIX_FMT_BGR24})});
  CVideoCapture capture(system);
  capture.SetFrameCallback(0, &HookFrames::Callback);
  BitmapInfoHeader format = MakeRgb24Header(176, 144);
  ASSERT_EQ(capture.Open("Desk Camera", &format, 0, 10), 1);
  ASSERT_EQ(capture.SetPlayAVIFile(1, path.c_str(), 1), 1);
  HookFrames::Instance().Reset();
  ASSERT_TRUE(HookFrames::Instance().WaitFor(2));
  {
    std::lock_guard guard(HookFrames::Instance().lock);
    EXPECT_EQ(Quadrants(HookFrames::Instance().last, 176, 144),
              (std::vector<uint32_t>{0xffffff, 0xffffff, 0x000000, 0x000000}));
  }
  EXPECT_EQ(capture.SetPlayAVIFile(0, nullptr, 0), 1);
  HookFrames::Instance().Reset();
  ASSERT_TRUE(HookFrames::Instance().WaitFor(2));
  capture.Close();
  std::lock_guard guard(HookFrames::Instance().lock);
  EXPECT_EQ(Quadrants(HookFrames::Instance().last, 176, 144), kUpright);
}

TEST_F(VideoCaptureTest, WholeFramePacketsCountFromTheTemplate) {
  SinkPackets packets;
  CVideoCapture capture(std::make_shared<FakeV4l2System>());
  capture.SetEncodedPacketSink(&packets, &SinkPackets::Callback);
  BitmapInfoHeader format = MakeRgb24Header(176, 144);
  ASSERT_EQ(capture.Open(kVirtualCameraName, &format, 0, 30), 1);
  ASSERT_EQ(capture.SetEncoderType(kVideoCodecH264), 1);
  ASSERT_TRUE(packets.WaitFor(3));
  EXPECT_EQ(capture.SetEncoderType(kVideoCodecNone), 1);
  capture.Close();
  std::lock_guard guard(packets.lock);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(packets.headers[i].kind, 2);
    EXPECT_EQ(packets.headers[i].marker, 1);
    EXPECT_EQ(packets.headers[i].sequence, static_cast<int32_t>(i + 2));
    EXPECT_EQ(packets.headers[i].timestamp, 9000u * (i + 1));
    EXPECT_GT(packets.headers[i].length, 0);
  }
  EXPECT_EQ(packets.headers[0].syncFlag, 1) << "the first frame is a key frame";
}

// The AVI files at the edges: a header far larger than its frames (4096 x 4096), one
// smaller than its frames, and libavformat's own raw BGR file (a top-down picture). The
// first two never replace the camera's picture and never send a black one; the third
// plays upright. The camera's frames go on throughout.
TEST_F(VideoCaptureTest, AviFilesAtTheEdgesSendNoBlackFrame) {
  halvero::test::TempDir dir;
  avitest::Spec large;
  large.width = 4096;
  large.height = 4096;
  large.frames = 10;
  large.audio = false;
  large.frameData = {avitest::Bytes(176 * 144 * 3, 0x10)};
  avitest::Write(dir / "large.avi", avitest::Build(large));
  avitest::Spec small = large;
  small.width = 88;
  small.height = 72;
  avitest::Write(dir / "small.avi", avitest::Build(small));
  const bool haveFfmpeg = std::system("command -v ffmpeg > /dev/null 2>&1") == 0;
  if (haveFfmpeg) {
    // Red over blue, 176 x 144, as ffmpeg writes raw BGR by default.
    const std::string command =
        "ffmpeg -nostdin -loglevel error -f lavfi -i 'color=c=red:s=176x144:r=10,drawbox=x=0:y=ih/2:w=iw:h=ih/2:"
        "color=blue:t=fill' -t 2 -c:v rawvideo -pix_fmt bgr24 -y '" + dir / "ffmpeg.avi" + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  auto system = std::make_shared<FakeV4l2System>(std::vector{FakeCameraAt(0, "Desk Camera", {V4L2_PIX_FMT_BGR24})});
  CVideoCapture capture(system);
  capture.SetFrameCallback(0, &HookFrames::Callback);
  BitmapInfoHeader format = MakeRgb24Header(176, 144);
  ASSERT_EQ(capture.Open("Desk Camera", &format, 0, 10), 1);
  const struct {
    const char* file;
    std::vector<uint32_t> picture;
  } cases[] = {
      {"large.avi", kUpright},
      {"small.avi", kUpright},
      {"ffmpeg.avi", {0xff0000, 0xff0000, 0x0000ff, 0x0000ff}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    if (std::string(c.file) == "ffmpeg.avi" && !haveFfmpeg) continue;
    HookFrames::Instance().Reset(true);
    ASSERT_EQ(capture.SetPlayAVIFile(1, (dir / c.file).c_str(), 1), 1);
    int opened = 0;  // frames handed over while the file was opening
    {
      std::lock_guard guard(HookFrames::Instance().lock);
      opened = HookFrames::Instance().count;
    }
    ASSERT_TRUE(HookFrames::Instance().WaitFor(opened + 12));
    std::lock_guard guard(HookFrames::Instance().lock);
    int black = 0, other = 0;
    bool switched = false;
    for (const auto& frame : HookFrames::Instance().all) {
      const std::vector<uint32_t> seen = Quadrants(frame, 176, 144);
      black += seen == std::vector<uint32_t>(4, 0);
      // Until the file is open (slow on a loaded machine) the camera's frames go on; from
      // its first frame on, only the file's picture.
      if (seen == c.picture) {
        switched = true;
      } else {
        other += switched || seen != kUpright;
      }
    }
    EXPECT_TRUE(switched) << "the file's picture never came";
    EXPECT_EQ(black, 0);
    EXPECT_EQ(other, 0);
  }
  capture.Close();
}

}  // namespace
