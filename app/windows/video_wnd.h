#pragma once
// The pop-up window in which the core draws the local and the remote video. Its boxes
// send video, show the local view, and dial or hang up the displayed line, all through
// the main frame on the call window. The pictures go into a native child window of its
// own, so the skin's painting never covers them; the main frame hands that child to the
// core as the drawing surface.
//
// The object belongs to the main frame, which makes the window on first use. Closing the
// window (its close button or the window manager) only hides it, so it can be shown
// again, and the local view stops.
//
// Thread: GUI thread only.

#include "platform/gui/widget_surface.h"

class CMainFrame;

namespace video_ids {
constexpr int IDW_VIDEO = 1071;
constexpr int IDC_BTN_MIN = 1001;
constexpr int IDC_BTN_CLOSE = 1002;
constexpr int IDC_STA_TITLE = 1070;
constexpr int IDC_CHK_DIALHANGUP = 1072;
constexpr int IDC_CHK_VIEWMYVIDEO = 1073;
constexpr int IDC_CHK_SENDVIDEO = 1074;
// The native child window that the pictures are drawn into.
constexpr int IDC_STA_VIDEOVIEW = 1080;
}  // namespace video_ids

// Timers of the video window.
constexpr int IDT_VIDEO_SHOW = 30;
constexpr int IDT_VIDEO_HIDE = 31;
constexpr int kVideoShowDelayMs = 500;
constexpr int kVideoHideDelayMs = 150;

class CVideoWnd : public WidgetListener {
 public:
  // The place of both pictures in the window, as the skin lays it out.
  static constexpr int kPictureX = 16, kPictureY = 31, kPictureWidthPx = 352, kPictureHeightPx = 288;

  explicit CVideoWnd(CMainFrame& frame) : frame_(frame) {}
  ~CVideoWnd() override;
  CVideoWnd(const CVideoWnd&) = delete;
  CVideoWnd& operator=(const CVideoWnd&) = delete;

  // Takes the window's widgets (owned by the desktop host) and titles it; false for a
  // null surface.
  bool Create(WidgetSurface* surface);
  bool HasWindow() const { return surface_ != nullptr; }
  WidgetSurface* surface() const { return surface_; }

  // Where the core draws: a native window and the pictures' rectangle in it. The skin's
  // native child when it has one (the rectangle is then the whole child), otherwise the
  // window itself with the pictures' place in it; no window before Create.
  struct DrawingPlace {
    unsigned long window = 0;
    int x = kPictureX, y = kPictureY, widthPx = kPictureWidthPx, heightPx = kPictureHeightPx;
  };
  DrawingPlace Place() const;

  // Shows the window and starts the local view half a second later, unless it is hidden
  // again before then; nothing while shown.
  void ShowVideoWindow();
  // Hides the window and stops the local view at once and again 150 ms later.
  void HideVideoWindow();
  void SetDialHangUpCheck(bool on);
  void UncheckSendVideo();
  // Shown, with the local view wanted.
  bool IsShown() const { return shown_; }

  // WidgetListener
  void OnCommand(int controlId) override;
  void OnTimer(int timerId) override;
  // The window manager's close hides the window like the close button; it never goes.
  bool OnCloseRequest() override;

 private:
  CMainFrame& frame_;
  WidgetSurface* surface_ = nullptr;
  bool shown_ = false;
};
