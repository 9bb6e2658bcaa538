#pragma once
// Owns one renderer for a window (the remote view, the local preview) and remembers
// where it last drew, so that releasing it lets the window repaint that area.
//
// Thread: not locked; its owner serialises every call under its own lock (the play
// lock, the capture lock).

#include <functional>
#include <memory>

#include "platform/video/video_render.h"

class CVideoRenderMgr {
public:
  // Makes the renderer of a kind; null for a kind not built. Process-wide, so that
  // tests can draw into memory instead of windows.
  using RendererFactory = std::function<std::unique_ptr<CVideoRender>(int kind)>;
  static void SetRendererFactory(RendererFactory factory);  // empty: the window renderer
  static std::unique_ptr<CVideoRender> CreateRenderer(int kind);

  CVideoRenderMgr() = default;
  virtual ~CVideoRenderMgr();
  CVideoRenderMgr(const CVideoRenderMgr&) = delete;
  CVideoRenderMgr& operator=(const CVideoRenderMgr&) = delete;

  // Releases the current renderer, then tries kinds from `kind` up to the last one
  // built until one initialises for the window and format. 1/0.
  int Init(NativeWindow window, const BitmapInfoHeader* format, int kind);
  // 0 without a renderer; otherwise remembers the rectangle and draws.
  int Draw(const uint8_t* picture, int left, int top, int right, int bottom);
  // Releases the renderer and has the window repaint where it last drew.
  void Release();
  bool HasRenderer() const { return renderer_ != nullptr; }

private:
  std::unique_ptr<CVideoRender> renderer_;
  int kind_ = 1;
  NativeWindow window_ = 0;
  int lastLeft_ = 0, lastTop_ = 0, lastRight_ = 0, lastBottom_ = 0;
};
