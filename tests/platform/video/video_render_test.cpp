// The renderers: the picture reaches the window (or memory) upright, unmirrored and
// stretched to the rectangle, through shared memory and through XPutImage; a window
// destroyed while we draw ends nothing but the drawing.

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool, Status) would break its templates.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/video/video_render_memory.h"
#include "platform/video/video_render_x11.h"
#include "support/four_quadrant_picture.h"
#include "support/xvfb_server.h"

namespace {

using halvero::test::FourQuadrantPicture;
using halvero::test::XvfbServer;
using namespace std::chrono_literals;

// Edges are in pixels, with right and bottom one past the last pixel drawn, so 5 to 35 is 30 wide.
struct Rect {
  int left, top, right, bottom;
};

// The colour expected at the centre of each quadrant of the rectangle, as seen.
struct QuadrantProbe {
  const char* name;
  // The quarter points stay clear of the seams at 0.5, where rounding decides which colour is
  // found.
  double fx, fy;  // position as a fraction of the rectangle
  uint32_t rgb;
};
const QuadrantProbe kProbes[] = {
    {"top-left", 0.25, 0.25, halvero::test::kQuadrantTopLeft},
    {"top-right", 0.75, 0.25, halvero::test::kQuadrantTopRight},
    {"bottom-left", 0.25, 0.75, halvero::test::kQuadrantBottomLeft},
    {"bottom-right", 0.75, 0.75, halvero::test::kQuadrantBottomRight},
};

TEST(VideoRenderMemory, StretchesUprightIntoTheRectangle) {
  CVideoRenderMemory render;
  BitmapInfoHeader format = MakeRgb24Header(8, 6);
  ASSERT_EQ(render.Init(1, &format), 1);
  const auto picture = FourQuadrantPicture(8, 6);
  const Rect rect{5, 7, 5 + 30, 7 + 17};  // odd, stretched differently on each axis
  ASSERT_EQ(render.Draw(picture.data(), rect.left, rect.top, rect.right, rect.bottom), 1);
  const auto drawn = render.LastDrawn();
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  // The surface holds the rectangle alone, 30 * 17 = 510 pixels, and is indexed from the
  // rectangle's own corner, not from (5, 7).
  ASSERT_EQ(drawn.surface.size(), static_cast<size_t>(width * height));
  for (const auto& probe : kProbes) {
    // For top-right, 0.75 * 30 = 22.5 is cut to 22 and 0.25 * 17 = 4.25 to 4, so index 4 * 30 + 22
    // = 142 is read.
    const int x = static_cast<int>(probe.fx * width);
    const int y = static_cast<int>(probe.fy * height);
    EXPECT_EQ(drawn.surface[y * width + x], probe.rgb) << probe.name;
  }
  EXPECT_EQ(render.Draw(nullptr, 0, 0, 4, 4), 0);
  EXPECT_EQ(render.Draw(picture.data(), 4, 4, 4, 8), 0) << "an empty rectangle draws nothing";
}

// Gives each test its own X server, a connection to it and a mapped window of 200 by 150. The
// renderers get the server's display name instead of display_, so the test reads back or destroys
// the window through a connection it holds itself.
class X11RenderTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A skip leaves SetUp at once but TearDown still runs, which is why that checks display_ for
    // null.
    if (!XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
    server_ = std::make_unique<XvfbServer>("320x240x24");
    ASSERT_TRUE(server_->running());
    display_ = XOpenDisplay(server_->display().c_str());
    ASSERT_NE(display_, nullptr);
    window_ = CreateMappedWindow(200, 150);
  }
  void TearDown() override {
    // server_ is destroyed with the fixture, after TearDown, so the connection is closed while its
    // server still exists.
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  Window CreateMappedWindow(int width, int height) {
    const int screen = DefaultScreen(display_);
    Window window = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, width, height, 0,
                                        BlackPixel(display_, screen), BlackPixel(display_, screen));
    // Selected before mapping, or the MapNotify awaited below might never be reported.
    XSelectInput(display_, window, StructureNotifyMask);
    XMapWindow(display_, window);
    // Drawing before the window is viewable would leave nothing to read back.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    XEvent event;
    bool mapped = false;
    while (!mapped && std::chrono::steady_clock::now() < deadline) {
      // This call does not block, so the deadline holds; when it finds no event it flushes the
      // output buffer, which sends the map request.
      if (XCheckTypedWindowEvent(display_, window, MapNotify, &event)) {
        mapped = true;
      } else {
        std::this_thread::sleep_for(2ms);
      }
    }
    // EXPECT, because ASSERT returns without a value and so needs a void function.
    EXPECT_TRUE(mapped);
    return window;
  }

  uint32_t PixelAt(int x, int y) {
    XImage* image = XGetImage(display_, window_, x, y, 1, 1, AllPlanes, ZPixmap);
    // This value has bits above the low 24, so a failed read can never equal a masked pixel.
    if (image == nullptr) return 0xdeadbeef;
    const uint32_t pixel = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xffffff;
    XDestroyImage(image);
    return pixel;
  }

  std::unique_ptr<XvfbServer> server_;
  Display* display_ = nullptr;
  Window window_ = 0;
};

TEST_F(X11RenderTest, DrawsUprightAndStretchedByEitherTransfer) {
  // The first row shrinks 176 by 144 to 160 by 120; the second widens it to 197 and flattens it to
  // 56. Both rectangles fit inside the 200 by 150 window.
  const struct {
    CVideoRenderX11::Transfer transfer;
    bool sharedMemory;
    Rect rect;
  } rows[] = {
      {CVideoRenderX11::Transfer::sharedMemoryWhenOffered, true, {10, 20, 170, 140}},
      {CVideoRenderX11::Transfer::putImageOnly, false, {3, 5, 200, 61}},
  };
  const auto picture = FourQuadrantPicture(176, 144);
  BitmapInfoHeader format = MakeRgb24Header(176, 144);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.sharedMemory ? "shared memory" : "XPutImage");
    // Wipes the picture of the row before, which could otherwise satisfy the probes. The XSync
    // makes the server finish the wipe before the renderer draws.
    XClearWindow(display_, window_);
    XSync(display_, False);
    CVideoRenderX11 render(row.transfer, server_->display().c_str());
    ASSERT_EQ(render.Init(window_, &format), 1);
    EXPECT_EQ(render.GetWidth(), 176);
    EXPECT_EQ(render.GetHeight(), 144);
    ASSERT_EQ(render.Draw(picture.data(), row.rect.left, row.rect.top, row.rect.right, row.rect.bottom), 1);
    EXPECT_EQ(render.UsesSharedMemory(), row.sharedMemory);
    const int width = row.rect.right - row.rect.left;
    const int height = row.rect.bottom - row.rect.top;
    for (const auto& probe : kProbes) {
      // In the first row the top-left probe reads (10 + 40, 20 + 30) = (50, 50).
      EXPECT_EQ(PixelAt(row.rect.left + static_cast<int>(probe.fx * width),
                        row.rect.top + static_cast<int>(probe.fy * height)),
                probe.rgb)
          << probe.name;
    }
    // Outside the rectangle the window keeps its black background.
    EXPECT_EQ(PixelAt(row.rect.left > 0 ? row.rect.left - 1 : row.rect.right, row.rect.top), 0u);
    render.Release();
  }
}

// Xlib's default error handler ends the process, so merely reaching the end of this test shows
// that errors from the vanished window were contained. One thread draws without pause while the
// test thread destroys the window; the two share only the atomics and the renderer.
TEST_F(X11RenderTest, WindowDestroyedWhileDrawingEndsOnlyTheDrawing) {
  const auto picture = FourQuadrantPicture(176, 144);
  BitmapInfoHeader format = MakeRgb24Header(176, 144);
  CVideoRenderX11 render(CVideoRenderX11::Transfer::sharedMemoryWhenOffered, server_->display().c_str());
  ASSERT_EQ(render.Init(window_, &format), 1);
  std::atomic<int> drawn{0};
  std::atomic<int> failed{0};
  std::atomic<bool> stop{false};
  std::thread drawer([&] {
    while (!stop) {
      if (render.Draw(picture.data(), 0, 0, 200, 150) == 1) {
        ++drawn;
      } else {
        ++failed;
      }
    }
  });
  const auto waitFor = [](const std::atomic<int>& counter, int count) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (counter < count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    return counter >= count;
  };
  // Five good draws first, so that the window disappears from under a loop already at work.
  EXPECT_TRUE(waitFor(drawn, 5));
  XDestroyWindow(display_, window_);
  // XDestroyWindow is only queued; this returns once the server has carried it out.
  XSync(display_, False);
  EXPECT_TRUE(waitFor(failed, 5)) << "draws into the destroyed window fail";
  // The thread uses the renderer and these locals by reference, so it must be joined before
  // Release and before they go out of scope.
  stop = true;
  drawer.join();
  render.Release();
  // A window that never existed is refused at Init.
  EXPECT_EQ(render.Init(window_, &format), 0);
}

int g_foreignErrors = 0;
int CountForeignError(Display*, XErrorEvent*) {
  ++g_foreignErrors;
  return 0;
}

TEST_F(X11RenderTest, ErrorsOfOtherConnectionsStillReachTheirHandler) {
  // The handler is process-wide. Set before Init, it shows whether starting a renderer cuts it off
  // from errors on display_.
  XSetErrorHandler(CountForeignError);
  BitmapInfoHeader format = MakeRgb24Header(16, 16);
  CVideoRenderX11 render(CVideoRenderX11::Transfer::sharedMemoryWhenOffered, server_->display().c_str());
  ASSERT_EQ(render.Init(window_, &format), 1);
  // Reset after Init, so that only the deliberate error below is counted.
  g_foreignErrors = 0;
  XMapWindow(display_, 0x1fffff);  // no such window: an error on the test's own connection
  // Waits for the server's reply to the queued request, so the handler has run before the count is
  // read.
  XSync(display_, False);
  EXPECT_EQ(g_foreignErrors, 1);
}

}  // namespace
