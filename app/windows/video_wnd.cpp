#include "app/windows/video_wnd.h"

#include "app/shell/main_frame.h"

using namespace video_ids;

CVideoWnd::~CVideoWnd() {
  if (!surface_) return;
  // The window outlives this object (the desktop host owns it): nothing of it may call
  // back here any more.
  surface_->KillTimer(IDT_VIDEO_SHOW);
  surface_->KillTimer(IDT_VIDEO_HIDE);
  surface_->SetListener(nullptr);
}

bool CVideoWnd::Create(WidgetSurface* surface) {
  if (!surface) return false;
  surface_ = surface;
  surface_->SetListener(this);
  surface_->SetText(IDC_STA_TITLE, "Video");
  return true;
}

CVideoWnd::DrawingPlace CVideoWnd::Place() const {
  if (!surface_) return {};
  if (const unsigned long child = surface_->ControlNativeHandle(IDC_STA_VIDEOVIEW))
    return {child, 0, 0, kPictureWidthPx, kPictureHeightPx};
  return {surface_->NativeHandle()};
}

void CVideoWnd::ShowVideoWindow() {
  if (shown_ || !surface_) return;
  surface_->SetTimer(IDT_VIDEO_SHOW, kVideoShowDelayMs);
  surface_->SetCheck(IDC_CHK_VIEWMYVIDEO, true);
  shown_ = true;
  surface_->ShowWindow(true);
}

void CVideoWnd::HideVideoWindow() {
  if (!surface_) return;
  surface_->SetTimer(IDT_VIDEO_HIDE, kVideoHideDelayMs);
  frame_.StopLocalVideo();
  shown_ = false;
  surface_->ShowWindow(false);
}

void CVideoWnd::SetDialHangUpCheck(bool on) {
  if (surface_) surface_->SetCheck(IDC_CHK_DIALHANGUP, on);
}

void CVideoWnd::UncheckSendVideo() {
  if (surface_) surface_->SetCheck(IDC_CHK_SENDVIDEO, false);
}

void CVideoWnd::OnCommand(int controlId) {
  switch (controlId) {
    case IDC_CHK_SENDVIDEO: {
      // The box says whether video is being sent: it stays checked only when the call took it.
      const bool on = surface_->GetCheck(IDC_CHK_SENDVIDEO);
      const bool done = frame_.SendVideo(on);
      surface_->SetCheck(IDC_CHK_SENDVIDEO, on && done);
      break;
    }
    case IDC_CHK_VIEWMYVIDEO: frame_.ViewLocalVideo(surface_->GetCheck(IDC_CHK_VIEWMYVIDEO)); break;
    case IDC_CHK_DIALHANGUP:
      if (surface_->GetCheck(IDC_CHK_DIALHANGUP)) frame_.Dial();
      else frame_.HangUp();
      break;
    case IDC_BTN_CLOSE: HideVideoWindow(); break;
    case IDC_BTN_MIN: surface_->Minimize(); break;
    default: break;
  }
}

void CVideoWnd::OnTimer(int timerId) {
  if (timerId == IDT_VIDEO_SHOW) {
    surface_->KillTimer(IDT_VIDEO_SHOW);
    if (shown_) frame_.StartLocalVideo();
  } else if (timerId == IDT_VIDEO_HIDE) {
    surface_->KillTimer(IDT_VIDEO_HIDE);
    frame_.StopLocalVideo();
  }
}

bool CVideoWnd::OnCloseRequest() {
  // A window that went away here would leave the object without a window and the camera
  // running: it is hidden instead, as by its close button.
  HideVideoWindow();
  return false;
}
