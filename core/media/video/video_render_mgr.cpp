/*
 * Picks a renderer for a window by trying kinds in turn, and draws through it until it is released
 * or replaced. The factory that makes renderers is process-wide behind its own mutex, while the
 * per-object state has no lock.
 */
#include "core/media/video/video_render_mgr.h"

#include <mutex>

#include "platform/video/video_render_x11.h"

namespace {

std::mutex& FactoryLock() {
  static std::mutex lock;
  return lock;
}

CVideoRenderMgr::RendererFactory& Factory() {
  static CVideoRenderMgr::RendererFactory factory;
  return factory;
}

}  // namespace

void CVideoRenderMgr::SetRendererFactory(RendererFactory factory) {
  std::lock_guard guard(FactoryLock());
  Factory() = std::move(factory);
}

std::unique_ptr<CVideoRender> CVideoRenderMgr::CreateRenderer(int kind) {
  {
    // A factory that is set decides alone: its null is not replaced by the built-in renderer. It
    // runs with a non-recursive mutex held, so it must not call CreateRenderer or
    // SetRendererFactory.
    std::lock_guard guard(FactoryLock());
    if (Factory()) return Factory()(kind);
  }
  // Only the window renderer is built: the other kinds of the family are never asked for.
  if (kind == kVideoRenderKindWindow) return std::make_unique<CVideoRenderX11>();
  return nullptr;
}

CVideoRenderMgr::~CVideoRenderMgr() { Release(); }

int CVideoRenderMgr::Init(NativeWindow window, const BitmapInfoHeader* format, int kind) {
  Release();
  kind_ = kind;
  window_ = window;
  // kind_ ends at the kind that initialised, or past the last one when none did; the old renderer
  // is gone in both cases.
  for (; kind_ <= kVideoRenderKindMax; ++kind_) {
    std::unique_ptr<CVideoRender> renderer = CreateRenderer(kind_);
    if (renderer == nullptr) continue;
    if (renderer->Init(window, format) == 1) {
      renderer_ = std::move(renderer);
      return 1;
    }
    renderer->Release();
  }
  return 0;
}

int CVideoRenderMgr::Draw(const uint8_t* picture, int left, int top, int right, int bottom) {
  if (renderer_ == nullptr) return 0;
  lastLeft_ = left;
  lastTop_ = top;
  lastRight_ = right;
  lastBottom_ = bottom;
  return renderer_->Draw(picture, left, top, right, bottom);
}

void CVideoRenderMgr::Release() {
  if (renderer_ == nullptr) return;
  // The repaint request goes out on the renderer's own connection, so it comes first.
  renderer_->Invalidate(lastLeft_, lastTop_, lastRight_, lastBottom_);
  renderer_->Release();
  renderer_.reset();
}
