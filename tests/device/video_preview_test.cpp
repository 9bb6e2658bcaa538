// Cameras and the preview of the device library on the fake V4L2 device, drawn into a
// host window on an X server of the test's own.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "device/device.h"
#include "platform/video/fake_v4l2_system.h"
#include "support/fake_audio_device_backend.h"
#include "support/fake_interface_source.h"
#include "support/fake_mixer_backend.h"
#include "support/four_quadrant_picture.h"
#include "support/xvfb_server.h"
// After gtest: Xlib's macros (None, Bool, Status) would break its templates.
#include "support/x11_test_window.h"

namespace {

using halvero::test::XvfbServer;
using halvero::video::FakeCameraAt;
using halvero::video::FakeV4l2System;
using namespace std::chrono_literals;

// Builds a Device on fakes, with no network interfaces. The camera system is shared, so a test
// that keeps its own pointer can still read the descriptor, buffer and frame counts after the
// device has taken its copy. Tests that open no preview leave the display at its default.
std::unique_ptr<Device> MakeDevice(std::shared_ptr<FakeV4l2System> cameras, std::string display = "") {
  DeviceServices services;
  services.audioBackend = std::make_shared<halvero::test::FakeAudioDeviceBackend>();
  services.mixers = std::make_shared<halvero::test::FakeMixerBackend>();
  services.interfaces =
      std::make_shared<halvero::test::FakeInterfaceSource>(std::vector<halvero::net::NetworkInterface>{}, "");
  services.cameras = std::move(cameras);
  services.displayName = std::move(display);
  return std::make_unique<Device>(std::move(services));
}

TEST(VideoDevices, CountAndNamesComeFromOneEnumeration) {
  // The cameras are handed over as 4, then 1, yet index 0 must be "Front" and index 1 "Back": the
  // host's index is a place in the ordered list, neither the camera's number nor the order of
  // insertion.
  auto cameras = std::make_shared<FakeV4l2System>(
      std::vector<halvero::video::FakeCamera>{FakeCameraAt(4, "Back"), FakeCameraAt(1, "Front")});
  auto device = MakeDevice(cameras);
  VideoDevice& video = device->Video();
  EXPECT_EQ(2, video.DeviceNums());
  char name[512];
  ASSERT_TRUE(video.DeviceName(0, name, sizeof name));
  EXPECT_STREQ("Front", name);
  ASSERT_TRUE(video.DeviceName(1, name, sizeof name));
  EXPECT_STREQ("Back", name);
  // Overwrites the last good name, so that a write by either refused call below would show in the
  // first byte.
  std::memset(name, 'x', sizeof name);
  EXPECT_FALSE(video.DeviceName(2, name, sizeof name)) << "no third camera";
  // The buffer size itself is checked: 511 is refused where 512 was accepted, although "Front"
  // needs just 6 bytes.
  EXPECT_FALSE(video.DeviceName(0, name, 511));
  EXPECT_EQ('x', name[0]) << "the buffer is untouched";

  // The temporary Device lives to the end of the full expression, so the reference from Video()
  // stays valid for the call. An empty system counts as -1, not 0.
  EXPECT_EQ(-1, MakeDevice(std::make_shared<FakeV4l2System>())->Video().DeviceNums());
}

// Gives a test an X server, a host window and a Device with one camera. The test looks at the
// result through its own connection, while the device is told only the server's display name, so
// what the test sees is what the server really holds.
class PreviewTest : public ::testing::Test {
 protected:
  // Each step needs the one before: server, connection, window, device. A skip or a failed
  // assertion leaves the later members null, and the test body does not run, but TearDown still
  // does.
  void SetUp() override {
    if (!XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
    server_ = std::make_unique<XvfbServer>("320x240x24");
    ASSERT_TRUE(server_->running());
    display_ = XOpenDisplay(server_->display().c_str());
    ASSERT_NE(display_, nullptr);
    host_ = halvero::test::CreateMappedWindow(display_, 300, 200, WhitePixel(display_, DefaultScreen(display_)));
    ASSERT_NE(0u, host_);
    cameras_ = std::make_shared<FakeV4l2System>(std::vector<halvero::video::FakeCamera>{FakeCameraAt(0, "Cam")});
    device_ = MakeDevice(cameras_, server_->display());
  }
  void TearDown() override {
    // The device goes first, while the server and the host window still exist. Closing the
    // connection then destroys the window.
    device_.reset();
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  std::vector<Window> Children() {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    std::vector<Window> list;
    // Asks the server, so windows made over another connection are listed too. Xlib allocates the
    // array and leaves it null when there are no children, hence the check before XFree.
    if (XQueryTree(display_, host_, &root, &parent, &children, &count)) {
      list.assign(children, children + count);
      if (children) XFree(children);
    }
    return list;
  }

  // Compares the three colour bytes one by one and ignores the top byte. A difference of 12 still
  // passes: 0x80 matches 0x8c but not 0x8d. The casts to int keep a negative difference from
  // wrapping around.
  static bool Near(std::uint32_t a, std::uint32_t b) {
    for (int shift = 0; shift < 24; shift += 8) {
      if (std::abs(static_cast<int>(a >> shift & 0xff) - static_cast<int>(b >> shift & 0xff)) > 12) return false;
    }
    return true;
  }

  // Waits (bounded) until the preview window shows the fake camera's four quadrants.
  bool ShowsTheCamera(Window child, int width, int height) {
    // The probes sit at the middle of the quadrants, away from the borders where colours could
    // mix. For 160 by 120 they are (40,30), (120,30), (40,90) and (120,90).
    const struct {
      double fx, fy;
      std::uint32_t rgb;
    } probes[] = {{0.25, 0.25, halvero::test::kQuadrantTopLeft},
                  {0.75, 0.25, halvero::test::kQuadrantTopRight},
                  {0.25, 0.75, halvero::test::kQuadrantBottomLeft},
                  {0.75, 0.75, halvero::test::kQuadrantBottomRight}};
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      bool all = true;
      for (const auto& probe : probes) {
        // All four must match in the same round; after the first mismatch the remaining pixels are
        // not read.
        all = all && Near(probe.rgb, halvero::test::WindowPixel(display_, child, static_cast<int>(probe.fx * width),
                                             static_cast<int>(probe.fy * height)));
      }
      if (all) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Declared before the device, so it is destroyed after it, even where TearDown has not already
  // released the device.
  std::unique_ptr<XvfbServer> server_;
  Display* display_ = nullptr;
  Window host_ = 0;
  std::shared_ptr<FakeV4l2System> cameras_;
  std::unique_ptr<Device> device_;
};

TEST_F(PreviewTest, OneChildWindowAtTheRectangleShowsTheCameraUntilStopped) {
  VideoDevice& video = device_->Video();
  ASSERT_TRUE(video.StartPreview(host_, 0, 20, 30, 160, 120));
  EXPECT_EQ(VideoDevice::kRunning, video.State());
  // Read straight after the start, without waiting: the window must exist on the server by the
  // time StartPreview returns.
  auto children = Children();
  ASSERT_EQ(1u, children.size());
  XWindowAttributes attributes;
  ASSERT_TRUE(XGetWindowAttributes(display_, children[0], &attributes));
  // Window attributes give the position relative to the parent, which is how the rectangle was
  // passed in.
  EXPECT_EQ(20, attributes.x);
  EXPECT_EQ(30, attributes.y);
  EXPECT_EQ(160, attributes.width);
  EXPECT_EQ(120, attributes.height);
  EXPECT_TRUE(ShowsTheCamera(children[0], 160, 120));

  // A second start replaces the first preview: still one child, at the new rectangle.
  ASSERT_TRUE(video.StartPreview(host_, 0, 5, 5, 100, 80));
  // The list is fetched again because the first child's id need not be valid after the restart.
  children = Children();
  ASSERT_EQ(1u, children.size());
  EXPECT_TRUE(ShowsTheCamera(children[0], 100, 80));

  video.StopPreview();
  EXPECT_TRUE(Children().empty());
  EXPECT_EQ(VideoDevice::kStopped, video.State());
  video.StopPreview();  // a second stop does nothing
  // Zero here covers both previews, including the first one, which was replaced without a stop of
  // its own.
  EXPECT_EQ(0, cameras_->OpenDescriptors());
  EXPECT_EQ(0, cameras_->MappedBuffers());
}

TEST_F(PreviewTest, RefusedStartsLeaveNothingRunning) {
  VideoDevice& video = device_->Video();
  // Each row spoils one argument and keeps the others valid. For "NoSuchCamera", index 1 is one
  // past the only camera; for "NoSize", the width alone is 0.
  struct Case {
    const char* scenario;
    unsigned long owner;
    int index, width, height;
  } cases[] = {
      {"NoOwner", 0, 0, 160, 120},
      {"OwnerUnknownToTheServer", 0x3fffff0, 0, 160, 120},
      {"NoSuchCamera", host_, 1, 160, 120},
      {"NoSize", host_, 0, 0, 120},
  };
  // The rows share one VideoDevice, so a refused start must also leave it fit for the next row.
  for (const auto& row : cases) {
    SCOPED_TRACE(row.scenario);
    EXPECT_FALSE(video.StartPreview(row.owner, row.index, 0, 0, row.width, row.height));
    EXPECT_EQ(VideoDevice::kStopped, video.State());
    EXPECT_TRUE(Children().empty());
    EXPECT_EQ(0, cameras_->OpenDescriptors());
  }
}

TEST_F(PreviewTest, HostWindowDestroyedMidPreviewLeavesTheProcessRunning) {
  VideoDevice& video = device_->Video();
  ASSERT_TRUE(video.StartPreview(host_, 0, 10, 10, 120, 90));
  ASSERT_TRUE(ShowsTheCamera(Children().at(0), 120, 90));
  XDestroyWindow(display_, host_);
  // XDestroyWindow only queues the request. XSync waits until the server has carried it out, so
  // the frames counted from here on meet a window that is gone, the preview child included.
  XSync(display_, False);
  // Frames go on arriving and failing to draw.
  const int delivered = cameras_->FramesDelivered(0);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // Ten more frames show that capture survived the failed drawing. Xlib's default error handler
  // would end the process on the first such error.
  while (cameras_->FramesDelivered(0) < delivered + 10 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  // The loop also ends at the deadline, so the count is tested again here.
  EXPECT_GE(cameras_->FramesDelivered(0), delivered + 10);
  video.StopPreview();
  EXPECT_EQ(0, cameras_->OpenDescriptors());
}

}  // namespace
