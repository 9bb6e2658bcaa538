// A skin's native view on a real X server of the test's own: the window renderer draws a
// picture into it from its own X connection, and the skinned window repainting itself
// (as it does when exposed, hovered or restyled) leaves the picture in place while the
// skin is drawn around it and over a picture drawn into the window itself.

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QTest>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "platform/gui/skin_description.h"
#include "platform/gui/skin_window.h"
#include "platform/video/bitmap_info_header.h"
#include "platform/video/video_render_x11.h"
#include "support/four_quadrant_picture.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"
// After gtest and Qt: Xlib's macros break their templates.
#include "support/x11_test_window.h"

namespace {

using namespace halvero::test;

constexpr int kViewX = 20, kViewY = 30, kViewWidthPx = 96, kViewHeightPx = 64;
constexpr QRgb kSkinRgb = 0x3050a0;

class NativeViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!XvfbServer::available()) return;
    server_ = new XvfbServer("320x240x24");
    if (!server_->running()) return;
    setenv("DISPLAY", server_->display().c_str(), 1);
    static int argc = 3;
    static char name[] = "native_view_test", option[] = "-platform", platform[] = "xcb";
    static char* argv[] = {name, option, platform, nullptr};
    app_ = new QApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!app_) GTEST_SKIP() << "needs Xvfb";
    // A skin whose window is one plain colour with a native view in it.
    QImage background(200, 120, QImage::Format_RGB32);
    background.fill(kSkinRgb);
    ASSERT_TRUE(background.save(QString::fromStdString(skinFolder.path() + "/back.bmp"), "BMP"));
    std::ofstream(skinFolder / "Resource.h") << "#define IDW_TEST 1\n#define IDC_VIEW 10\n#define IDC_CHK 11\n";
    std::ofstream(skinFolder / "the.ui") << "[IDW_TEST]\nSize=200,120\nBackground=back.bmp\nFrameless=1\n"
                                            "[IDW_TEST_0]\nId=IDC_VIEW\nType=NativeView\nRect="
                                         << kViewX << "," << kViewY << "," << kViewWidthPx << "," << kViewHeightPx
                                         << "\n[IDW_TEST_1]\nId=IDC_CHK\nType=Check\nRect=0,100,60,16\nText=box\n";
    ASSERT_TRUE(skin.Load(skinFolder.path()));
    display = XOpenDisplay(server_->display().c_str());
    ASSERT_NE(display, nullptr);
  }
  void TearDown() override {
    if (display) XCloseDisplay(display);
  }

  TempDir skinFolder;
  SkinDescription skin;
  Display* display = nullptr;
  static inline XvfbServer* server_ = nullptr;
  static inline QApplication* app_ = nullptr;
};

TEST_F(NativeViewTest, PicturesDrawnIntoTheViewSurviveTheWindowsOwnPainting) {
  SkinWindow window(skin, *skin.FindWindow(1));
  window.move(0, 0);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const unsigned long view = window.ControlNativeHandle(10);
  ASSERT_NE(view, 0u);
  EXPECT_EQ(window.ControlNativeHandle(11), 0u) << "only a native view has a window of its own";

  // The view is a child window of the skinned window, at the skin's place.
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  ASSERT_TRUE(XQueryTree(display, view, &root, &parent, &children, &count));
  if (children) XFree(children);
  EXPECT_EQ(parent, window.NativeHandle());

  CVideoRenderX11 render(CVideoRenderX11::Transfer::sharedMemoryWhenOffered, server_->display().c_str());
  const BitmapInfoHeader format = MakeRgb24Header(16, 16);
  ASSERT_EQ(render.Init(view, &format), 1);
  const std::vector<uint8_t> picture = FourQuadrantPicture(16, 16);
  ASSERT_EQ(render.Draw(picture.data(), 0, 0, kViewWidthPx, kViewHeightPx), 1);
  auto quadrantsShown = [&] {
    return WindowPixel(display, view, 4, 4) == kQuadrantTopLeft &&
           WindowPixel(display, view, kViewWidthPx - 4, 4) == kQuadrantTopRight &&
           WindowPixel(display, view, 4, kViewHeightPx - 4) == kQuadrantBottomLeft &&
           WindowPixel(display, view, kViewWidthPx - 4, kViewHeightPx - 4) == kQuadrantBottomRight;
  };
  ASSERT_TRUE(quadrantsShown());
  // The same picture drawn into the window itself, beside the view, as a drawer given the
  // window would: the window's own painting is what covers it.
  CVideoRenderX11 beside(CVideoRenderX11::Transfer::sharedMemoryWhenOffered, server_->display().c_str());
  ASSERT_EQ(beside.Init(window.NativeHandle(), &format), 1);
  ASSERT_EQ(beside.Draw(picture.data(), 130, 30, 190, 90), 1);
  ASSERT_EQ(WindowPixel(display, window.NativeHandle(), 134, 34), kQuadrantTopLeft);

  // The whole window repaints (and a control changes, which repaints its part).
  window.SetCheck(11, true);
  window.repaint();
  window.update();
  QTest::qWait(200);
  QApplication::processEvents();
  EXPECT_TRUE(quadrantsShown()) << "the skin painted over the picture";
  EXPECT_EQ(WindowPixel(display, window.NativeHandle(), 134, 34), kSkinRgb & 0xffffff)
      << "the window did not repaint, so the view's picture proves nothing";
  // Around the view the skin is drawn.
  EXPECT_EQ(WindowPixel(display, window.NativeHandle(), kViewX - 4, kViewY + 4), kSkinRgb & 0xffffff);
  render.Release();
  beside.Release();
}

}  // namespace
