#pragma once
// A renderer draws RGB24 pictures (bottom-up BGR24, see bitmap_info_header.h) into a
// host window, stretched to a rectangle of the window.
//
// Thread: one renderer is used by one thread at a time (its owner serialises Init,
// Draw and Release under its own lock); different renderers may run on different
// threads at once.

#include <cstdint>

#include "platform/video/bitmap_info_header.h"

// The host's native window: the X11 window id (QWidget::winId() on xcb); 0 is none.
using NativeWindow = uintptr_t;

// Renderer kinds the render manager knows. Every caller asks for kind 3 (the window
// renderer); the manager tries kinds upward from the one asked up to 3.
inline constexpr int kVideoRenderKindWindow = 3;
inline constexpr int kVideoRenderKindMax = 3;

class CVideoRender {
public:
  virtual ~CVideoRender() = default;
  // Prepares drawing pictures of the given format into the window. 1/0.
  virtual int Init(NativeWindow window, const BitmapInfoHeader* format) = 0;
  virtual int GetWidth() const { return format_.width; }
  virtual int GetHeight() const { return format_.height; }
  // Draws one picture of the Init format stretched to the rectangle (window client
  // coordinates, right and bottom exclusive). 1/0.
  virtual int Draw(const uint8_t* picture, int left, int top, int right, int bottom) = 0;
  virtual void Release() = 0;
  // Asks the window to repaint a rectangle where this renderer drew; nothing by default.
  virtual void Invalidate(int /*left*/, int /*top*/, int /*right*/, int /*bottom*/) {}

protected:
  NativeWindow window_ = 0;
  BitmapInfoHeader format_;
};
