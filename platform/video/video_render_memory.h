#pragma once
// A renderer that draws into memory instead of a window, for tests: every Draw
// stretches the picture onto a surface of the rectangle's size exactly as the window
// renderer does, and keeps that surface and the picture for inspection.
//
// Thread: Init, Draw and Release are called by the renderer's owner; the readers may
// be called from any thread.

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/video/video_render.h"

class CVideoRenderMemory : public CVideoRender {
public:
  struct Drawn {
    int left = 0, top = 0, right = 0, bottom = 0;
    std::vector<uint8_t> picture;   // the RGB24 picture as given (format size)
    std::vector<uint32_t> surface;  // top-down 0x00RRGGBB, (right - left) x (bottom - top)
  };

  // failInit: Init answers 0, as a window renderer does on a window it cannot use.
  explicit CVideoRenderMemory(bool failInit = false) : failInit_(failInit) {}
  ~CVideoRenderMemory() override = default;

  int Init(NativeWindow window, const BitmapInfoHeader* format) override;
  int Draw(const uint8_t* picture, int left, int top, int right, int bottom) override;
  void Release() override;
  void Invalidate(int left, int top, int right, int bottom) override;

  int DrawCount() const;
  Drawn LastDrawn() const;
  bool Released() const;
  // The rectangles given to Invalidate, in order.
  std::vector<Drawn> Invalidated() const;
  BitmapInfoHeader Format() const;

private:
  const bool failInit_;
  mutable std::mutex lock_;
  int drawCount_ = 0;   // guarded by lock_
  bool released_ = false;  // guarded by lock_
  bool initialised_ = false;  // guarded by lock_
  Drawn last_;          // guarded by lock_
  std::vector<Drawn> invalidated_;  // guarded by lock_
};
