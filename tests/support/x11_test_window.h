#pragma once
// Host windows for tests that draw into real windows on their own X server
// (xvfb_server.h): a top-level window mapped before anyone draws, and a pixel read back.
// Include after gtest: Xlib's macros (None, Bool, Status) break its templates.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace halvero::test {

// A top-level window, mapped; 0 when the server did not map it within 5 s (drawing before
// the window is viewable would leave nothing to read back).
inline Window CreateMappedWindow(Display* display, int width, int height, unsigned long background) {
  const int screen = DefaultScreen(display);
  const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, width, height, 0,
                                            background, background);
  XSelectInput(display, window, StructureNotifyMask);
  XMapWindow(display, window);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  XEvent event;
  while (std::chrono::steady_clock::now() < deadline) {
    if (XCheckTypedWindowEvent(display, window, MapNotify, &event)) return window;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return 0;
}

// The pixel as 0xRRGGBB on a 24-bit TrueColor server; 0xdeadbeef when it cannot be read.
inline std::uint32_t WindowPixel(Display* display, Window window, int x, int y) {
  XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return 0xdeadbeef;
  const auto pixel = static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0xffffff;
  XDestroyImage(image);
  return pixel;
}

}  // namespace halvero::test
