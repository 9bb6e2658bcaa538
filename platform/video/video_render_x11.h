#pragma once
// The window renderer: draws pictures into the host's X11 window on a connection of
// its own, through a shared-memory image (MIT-SHM) where the server offers one and a
// plain XPutImage otherwise. Errors of the connection (a window the host destroyed
// while we draw) make Draw answer 0; they never end the process.
//
// Thread: one thread at a time per renderer (see video_render.h); renderers on
// different threads use different connections.

#include <cstdint>

#include "platform/video/video_render.h"

typedef struct _XDisplay Display;
struct _XGC;
struct _XImage;

class CVideoRenderX11 : public CVideoRender {
public:
  enum class Transfer { sharedMemoryWhenOffered, putImageOnly };

  // displayName: the X server to draw on; null takes $DISPLAY.
  explicit CVideoRenderX11(Transfer transfer = Transfer::sharedMemoryWhenOffered,
                           const char* displayName = nullptr);
  ~CVideoRenderX11() override;
  CVideoRenderX11(const CVideoRenderX11&) = delete;
  CVideoRenderX11& operator=(const CVideoRenderX11&) = delete;

  // 0 for a null format, a format other than 24 bits or of no size, no X server, or a
  // window the server does not know.
  int Init(NativeWindow window, const BitmapInfoHeader* format) override;
  int Draw(const uint8_t* picture, int left, int top, int right, int bottom) override;
  void Release() override;
  // Clears the area and lets the window's owner repaint it (an Expose event).
  void Invalidate(int left, int top, int right, int bottom) override;

  // Whether the last Draw went through shared memory.
  bool UsesSharedMemory() const { return image_ != nullptr && imageShared_; }

private:
  bool EnsureImage(int widthPixels, int heightPixels);
  bool CreateSharedImage(int widthPixels, int heightPixels);
  bool CreatePlainImage(int widthPixels, int heightPixels);
  void DestroyImage();
  void FillImage(const uint8_t* picture);

  const Transfer transfer_;
  char displayName_[256] = {};
  bool displayNameGiven_ = false;
  Display* display_ = nullptr;
  _XGC* gc_ = nullptr;
  void* visual_ = nullptr;  // Visual*
  int depth_ = 0;
  _XImage* image_ = nullptr;
  bool imageShared_ = false;
  bool sharedMemoryFailed_ = false;  // the server refused it once: XPutImage from then on
  void* shmInfo_ = nullptr;  // XShmSegmentInfo*, owned while the image is shared
  bool fastLayout_ = false;  // 32-bit pixels 0x00RRGGBB in host order
};
