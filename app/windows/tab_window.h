#pragma once
// What the three tab windows of the main frame share: their widget surface, which the
// frame shows and hides when the tab changes.
//
// Thread: GUI thread only.

#include "platform/gui/widget_surface.h"

class TabWindow {
 public:
  explicit TabWindow(WidgetSurface* surface) : surface_(surface) {}
  virtual ~TabWindow() = default;
  TabWindow(const TabWindow&) = delete;
  TabWindow& operator=(const TabWindow&) = delete;

  void ShowWindow(bool shown) {
    if (surface_) surface_->ShowWindow(shown);
  }
  bool IsWindowShown() const { return surface_ && surface_->IsWindowShown(); }
  WidgetSurface* surface() const { return surface_; }

 private:
  WidgetSurface* surface_;  // owned by the frame's host; null in logic tests
};
