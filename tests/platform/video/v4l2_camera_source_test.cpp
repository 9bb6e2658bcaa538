/*
 * Streams from fake V4L2 cameras and checks the frames that reach the sink, the format chosen on
 * the device and the release of descriptors and mapped buffers. Open picks a camera and a format
 * and starts the stream; converted frames then arrive at a collector, on which the test thread
 * waits before it looks. Once Close returns no more frames come, which lets counts and contents be
 * compared. The converter is also tested by itself at the end, for input it must refuse.
 */
#include "platform/video/v4l2_camera_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "platform/video/fake_v4l2_system.h"

namespace halvero::video {
namespace {

using namespace std::chrono_literals;

// Collects what the source's sink is given, for the test thread to wait on.
class FrameCollector {
 public:
  // The sink holds a pointer to this collector, so the collector must outlive the stream; the
  // tests ensure this by declaring it before the source. The frame is copied under the lock, so
  // the test thread cannot read it half written.
  FrameSink Sink() {
    return [this](std::uint8_t* frame, std::size_t length) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++frames_;
      if (length != lastFrame_.size() && frames_ > 1) ++lengthChanges_;
      lastFrame_.assign(frame, frame + length);
      arrived_.notify_all();
    };
  }
  // Waits for a total since the collector was made, not for new frames, and gives false at the
  // limit. The predicate also covers frames that came before the wait.
  bool WaitFor(int frames, std::chrono::milliseconds limit = 5s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return frames_ >= frames; });
  }
  std::vector<std::uint8_t> LastFrame() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastFrame_;
  }
  int Frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  int frames_ = 0;
  int lengthChanges_ = 0;
  std::vector<std::uint8_t> lastFrame_;
};

// The colour at the middle of a quadrant of a bottom-up BGR24 frame: output row 0 is the
// picture's bottom row.
std::array<int, 3> QuadrantOf(const std::vector<std::uint8_t>& frame, int width, int height, bool right, bool bottom) {
  // In a 320 by 240 frame the top left quadrant is sampled at x 80 and picture row 60, which is
  // stored as row 239 - 60 = 179, at byte (179 * 320 + 80) * 3 = 172080. The rows are taken as
  // packed, with no padding between them.
  const int x = right ? width * 3 / 4 : width / 4;
  const int pictureRow = bottom ? height * 3 / 4 : height / 4;
  const int storedRow = height - 1 - pictureRow;
  const std::uint8_t* pixel = &frame[(static_cast<std::size_t>(storedRow) * width + x) * 3];
  return {pixel[0], pixel[1], pixel[2]};
}

void ExpectQuadrants(const std::vector<std::uint8_t>& frame, int width, int height) {
  struct Expectation {
    bool right, bottom;
    std::array<int, 3> bgr;
  };
  // The expected picture in blue, green, red order: red and green on top, blue and white below.
  // Four different colours make a flipped or mirrored frame, or swapped channels, fail.
  const Expectation expectations[] = {{false, false, {0, 0, 255}},
                                      {true, false, {0, 255, 0}},
                                      {false, true, {255, 0, 0}},
                                      {true, true, {255, 255, 255}}};
  for (const auto& expected : expectations) {
    const auto seen = QuadrantOf(frame, width, height, expected.right, expected.bottom);
    for (int channel = 0; channel < 3; ++channel) {
      // YUV 4:2:x and JPEG round trips move a pure colour by a few steps.
      EXPECT_NEAR(expected.bgr[channel], seen[channel], 12)
          << "quadrant right=" << expected.right << " bottom=" << expected.bottom << " channel " << channel;
    }
  }
}

// What the fake camera offers, and what the source should settle on. Rows without sizes expect the
// device to take the requested width of 320.
struct FormatCase {
  const char* scenario;
  std::vector<std::uint32_t> pixelFormats;
  std::vector<std::pair<int, int>> sizes;
  int rowPaddingBytes;
  std::uint32_t expectedDeviceFormat;
  int expectedDeviceWidth;
};

class SourceFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(SourceFormats, DeliversBottomUpBgrOfTheRequestedSize) {
  const auto& row = GetParam();
  FakeCamera camera = FakeCameraAt(0, "Cam", row.pixelFormats);
  camera.sizes = row.sizes;
  camera.rowPaddingBytes = row.rowPaddingBytes;
  auto system = std::make_shared<FakeV4l2System>(std::vector<FakeCamera>{camera});
  FrameCollector frames;
  V4l2CameraSource source(system);
  const CaptureRequest request{320, 240, 15.0};
  ASSERT_TRUE(source.Open("Cam", request, frames.Sink()));
  // The device's own format may differ from the request; only the frames given to the sink must be
  // 320 by 240, so a 640 wide stream has to be scaled.
  EXPECT_EQ(row.expectedDeviceFormat, source.DeviceFormat().pixelFormat);
  EXPECT_EQ(row.expectedDeviceWidth, source.DeviceFormat().widthPixels);
  EXPECT_DOUBLE_EQ(15.0, system->RequestedFramesPerSecond(0));
  ASSERT_TRUE(frames.WaitFor(3));
  // Close comes before the checks: it ends the stream, so the last frame stays put and the
  // descriptor and buffer counts can be zero.
  source.Close();
  const auto frame = frames.LastFrame();
  ASSERT_EQ(320u * 240u * 3u, frame.size());
  ExpectQuadrants(frame, 320, 240);
  EXPECT_EQ(0, system->OpenDescriptors());
  EXPECT_EQ(0, system->MappedBuffers());
}

// With padding a YUYV row takes 640 + 64 = 704 bytes, so a converter that ignored the row length
// would shear the picture. Device widths of 640 and 176 check scaling down and up.
INSTANTIATE_TEST_SUITE_P(
    FakeCameras, SourceFormats,
    ::testing::Values(
        FormatCase{"YuyvOnly", {V4L2_PIX_FMT_YUYV}, {}, 0, V4L2_PIX_FMT_YUYV, 320},
        FormatCase{"MjpegOnly", {V4L2_PIX_FMT_MJPEG}, {}, 0, V4L2_PIX_FMT_MJPEG, 320},
        FormatCase{"TopDownBgr24", {V4L2_PIX_FMT_BGR24}, {}, 0, V4L2_PIX_FMT_BGR24, 320},
        FormatCase{"Rgb24", {V4L2_PIX_FMT_RGB24}, {}, 0, V4L2_PIX_FMT_RGB24, 320},
        FormatCase{"PaddedRows", {V4L2_PIX_FMT_YUYV}, {}, 64, V4L2_PIX_FMT_YUYV, 320},
        FormatCase{"DriverAdjustedSize", {V4L2_PIX_FMT_YUYV}, {{640, 480}}, 0, V4L2_PIX_FMT_YUYV, 640},
        FormatCase{"DriverAdjustedBgr", {V4L2_PIX_FMT_BGR24}, {{176, 144}}, 0, V4L2_PIX_FMT_BGR24, 176},
        FormatCase{"BgrPreferredOverYuyv", {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_BGR24}, {}, 0, V4L2_PIX_FMT_BGR24, 320},
        // An exact size in a costlier format beats a cheaper one at another size.
        FormatCase{"ExactSizeFirst", {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUYV}, {{320, 240}}, 0, V4L2_PIX_FMT_YUYV, 320}),
    [](const auto& info) { return std::string(info.param.scenario); });

TEST(V4l2CameraSource, RefusesWhatItCannotStreamAndLeavesNothingOpen) {
  struct Case {
    const char* scenario;
    FakeCamera camera;
    const char* name;
  };
  // Each camera is refused for its own reason: the format, a device in use, no capture ability,
  // the name. Whatever was opened by then must be given back.
  FakeCamera busy = FakeCameraAt(0, "Cam");
  busy.busy = true;
  FakeCamera metadata = FakeCameraAt(0, "Cam");
  metadata.capture = false;
  const Case cases[] = {
      {"NoConvertibleFormat", FakeCameraAt(0, "Cam", {V4L2_PIX_FMT_GREY}), "Cam"},
      {"Busy", busy, "Cam"},
      {"NotACamera", metadata, "Cam"},
      {"MissingName", FakeCameraAt(0, "Cam"), "Other"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.scenario);
    auto system = std::make_shared<FakeV4l2System>(std::vector<FakeCamera>{row.camera});
    V4l2CameraSource source(system);
    EXPECT_FALSE(source.Open(row.name, {}, [](std::uint8_t*, std::size_t) {}));
    EXPECT_FALSE(source.IsOpen());
    EXPECT_EQ(0, system->OpenDescriptors());
    EXPECT_EQ(0, system->MappedBuffers());
  }
}

TEST(V4l2CameraSource, BadFrameLengthsAreDroppedBeforeConversion) {
  for (const auto pixelFormat : {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG}) {
    FakeCamera camera = FakeCameraAt(0, "Cam", {pixelFormat});
    // The fake spoils five frames, three too short and two too long. They count as dropped and do
    // not reach the sink, so the collector has the delivered total less 5.
    camera.shortFrames = 3;
    camera.oversizedFrames = 2;
    auto system = std::make_shared<FakeV4l2System>(std::vector<FakeCamera>{camera});
    FrameCollector frames;
    V4l2CameraSource source(system);
    ASSERT_TRUE(source.Open("", {160, 120, 15.0}, frames.Sink()));
    ASSERT_TRUE(frames.WaitFor(2));
    source.Close();
    EXPECT_EQ(5u, source.DroppedFrames());
    EXPECT_EQ(160u * 120u * 3u, frames.LastFrame().size());
    EXPECT_EQ(system->FramesDelivered(0) - 5, frames.Frames());
  }
}

TEST(V4l2CameraSource, CloseReturnsFromAStalledDevice) {
  FakeCamera stalled = FakeCameraAt(0, "Cam");
  stalled.stalled = true;
  auto system = std::make_shared<FakeV4l2System>(std::vector<FakeCamera>{stalled});
  FrameCollector frames;
  V4l2CameraSource source(system);
  // Open succeeds though no frame comes, so Close has to end a wait that the device will not end.
  ASSERT_TRUE(source.Open("", {}, frames.Sink()));
  source.Close();
  EXPECT_EQ(0, frames.Frames());

  // Stalling after frames flowed: Close still returns, and everything is given back.
  system->SetStalled(0, false);
  ASSERT_TRUE(source.Open("", {}, frames.Sink()));
  ASSERT_TRUE(frames.WaitFor(2));
  system->SetStalled(0, true);
  source.Close();
  EXPECT_EQ(0, system->OpenDescriptors());
  EXPECT_EQ(0, system->MappedBuffers());
}

TEST(V4l2CameraSource, OpenWhileOpenClosesTheFirstStream) {
  auto system = std::make_shared<FakeV4l2System>(
      std::vector<FakeCamera>{FakeCameraAt(0, "A"), FakeCameraAt(1, "B", {V4L2_PIX_FMT_MJPEG})});
  FrameCollector first, second;
  V4l2CameraSource source(system);
  ASSERT_TRUE(source.Open("A", {}, first.Sink()));
  ASSERT_TRUE(first.WaitFor(1));
  ASSERT_TRUE(source.Open("B", {}, second.Sink()));
  // Read after the second Open has returned, when the first stream must already be closed; the
  // count may not move while two frames arrive from B.
  const int firstFrames = first.Frames();
  ASSERT_TRUE(second.WaitFor(2));
  EXPECT_EQ(firstFrames, first.Frames());
  EXPECT_EQ(1, system->OpenDescriptors());
  // The same camera opens again once the first stream is gone.
  ASSERT_TRUE(source.Open("B", {}, second.Sink()));
  source.Close();
  EXPECT_EQ(0, system->OpenDescriptors());
}

// At open the camera's automatic picture controls are switched on; a camera without them,
// or with them read-only, streams all the same and is not written to.
TEST(V4l2CameraSource, SwitchesOnTheAutomaticControlsTheCameraHas) {
  FakeCamera full = FakeCameraAt(0, "Full");
  // The numbers after each name are minimum, maximum, step, default and current value, so these
  // switches start at 0, off, and brightness at 40.
  full.controls = {
      FakeControlOf(V4L2_CID_AUTO_WHITE_BALANCE, "White Balance, Automatic", 0, 1, 1, 1, 0, V4L2_CTRL_TYPE_BOOLEAN),
      FakeControlOf(V4L2_CID_AUTOGAIN, "Gain, Automatic", 0, 1, 1, 0, 0, V4L2_CTRL_TYPE_BOOLEAN),
      FakeControlOf(V4L2_CID_HUE_AUTO, "Hue, Automatic", 0, 1, 1, 0, 0, V4L2_CTRL_TYPE_BOOLEAN),
      FakeControlOf(V4L2_CID_AUTOBRIGHTNESS, "Brightness, Automatic", 0, 1, 1, 0, 0, V4L2_CTRL_TYPE_BOOLEAN),
      FakeControlOf(V4L2_CID_BRIGHTNESS, "Brightness", 0, 255, 1, 128, 40),
  };
  // A USB webcam's exposure menu: manual (1) and aperture priority (3) only.
  FakeControl exposure =
      FakeControlOf(V4L2_CID_EXPOSURE_AUTO, "Auto Exposure", 0, 3, 1, 3, 1, V4L2_CTRL_TYPE_MENU);
  // The unnamed entries are gaps, so full automatic (0) cannot be chosen and aperture priority (3)
  // is the automatic mode left; the control starts at 1, manual.
  exposure.menu = {"", "Manual Mode", "", "Aperture Priority Mode"};
  full.controls.push_back(exposure);
  FakeCamera locked = FakeCameraAt(1, "Locked");
  locked.controls = {FakeControlOf(V4L2_CID_AUTO_WHITE_BALANCE, "White Balance, Automatic", 0, 1, 1, 1, 0,
                                   V4L2_CTRL_TYPE_BOOLEAN, V4L2_CTRL_FLAG_READ_ONLY),
                     FakeControlOf(V4L2_CID_BRIGHTNESS, "Brightness", 0, 255, 1, 128, 40)};
  FakeCamera bare = FakeCameraAt(2, "Bare");
  auto system = std::make_shared<FakeV4l2System>(std::vector<FakeCamera>{full, locked, bare});

  // Five writes for Full: the four switches and the exposure mode. Brightness is not among them,
  // and the other two cameras have nothing that may be switched on.
  const struct {
    const char* camera;
    int node;
    int writes;
  } cases[] = {{"Full", 0, 5}, {"Locked", 1, 0}, {"Bare", 2, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.camera);
    FrameCollector frames;
    V4l2CameraSource source(system);
    ASSERT_TRUE(source.Open(c.camera, {}, frames.Sink()));
    EXPECT_TRUE(frames.WaitFor(1));
    source.Close();
    EXPECT_EQ(system->ControlWrites(c.node), c.writes);
  }
  for (const std::uint32_t id : {V4L2_CID_AUTO_WHITE_BALANCE, V4L2_CID_AUTOGAIN, V4L2_CID_HUE_AUTO,
                                 V4L2_CID_AUTOBRIGHTNESS})
    EXPECT_EQ(system->ControlValue(0, id), 1) << id;
  EXPECT_EQ(system->ControlValue(0, V4L2_CID_EXPOSURE_AUTO), V4L2_EXPOSURE_APERTURE_PRIORITY);
  EXPECT_EQ(system->ControlValue(0, V4L2_CID_BRIGHTNESS), 40) << "manual settings are the user's";
  EXPECT_EQ(system->ControlValue(1, V4L2_CID_AUTO_WHITE_BALANCE), 0);
}

TEST(FrameConverter, RefusesBadConfigurationsAndFrames) {
  FrameConverter converter;
  // A format is pixel layout, width, height and bytes per row. A YUYV row of 320 pixels needs 640
  // bytes, so 639 is refused, as are a zero width and an output height of 100000.
  EXPECT_FALSE(converter.Configure({V4L2_PIX_FMT_GREY, 320, 240, 320}, 320, 240));
  EXPECT_FALSE(converter.Configure({V4L2_PIX_FMT_YUYV, 320, 240, 639}, 320, 240));  // stride shorter than a row
  EXPECT_FALSE(converter.Configure({V4L2_PIX_FMT_YUYV, 0, 240, 640}, 320, 240));
  EXPECT_FALSE(converter.Configure({V4L2_PIX_FMT_YUYV, 320, 240, 640}, 320, 100000));

  // The filler value shows whether a refused frame wrote into the output: after both failures the
  // buffer must be untouched.
  std::vector<std::uint8_t> output(320 * 240 * 3, 0x5A);
  ASSERT_TRUE(converter.Configure({V4L2_PIX_FMT_YUYV, 320, 240, 640}, 320, 240));
  std::vector<std::uint8_t> frame(640 * 240);
  EXPECT_FALSE(converter.Convert(frame.data(), frame.size() - 1, output.data()));
  ASSERT_TRUE(converter.Configure({V4L2_PIX_FMT_MJPEG, 320, 240, 0}, 320, 240));
  EXPECT_FALSE(converter.Convert(frame.data(), frame.size(), output.data()));  // not a JPEG
  EXPECT_EQ(std::vector<std::uint8_t>(320 * 240 * 3, 0x5A), output);
}

}  // namespace
}  // namespace halvero::video
