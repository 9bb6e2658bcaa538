#include "app/dialogs/video_setup_dialog.h"

#include "app/stores/options_info.h"
#include "app/stores/wrenfoil_stores.h"

using namespace video_setup_ids;

void CVideoSetupDialog::OnInitDialog() {
  surface_.SetButtonStyle(IDC_BTN_SETUP_WEBCAM, kHeadingButtonType, kHeadingColourRgb);
  // Without a camera the library reports -1: the list stays empty.
  FillDeviceList(surface_, IDC_CMB_CAMERA, c_.api.deviceGetVideoDeviceNums(c_.device), c_.device,
                 c_.api.deviceGetVideoDeviceName, c_.options.VideoDeviceId);
  previewCamera_ = surface_.CurrentIndex(IDC_CMB_CAMERA);
  // The window shows as the modal run starts; the preview follows it.
  surface_.SetTimer(IDT_PREVIEW_START, kPreviewDelayMs);
}

void CVideoSetupDialog::OnTimer(int timerId) {
  if (timerId != IDT_PREVIEW_START) return;
  surface_.KillTimer(IDT_PREVIEW_START);
  StopPreview();
  const int camera = surface_.CurrentIndex(IDC_CMB_CAMERA);
  previewCamera_ = camera;
  if (camera < 0) return;
  if (!c_.api.deviceStartVideoPreview(c_.device, surface_.NativeHandle(), camera, kPreviewLeft, kPreviewTop,
                                      kPreviewWidth, kPreviewHeight)) {
    surface_.MessageBox(kPreviewFailedText, "Wrenfoil", kMbIconWarning);
    return;
  }
  previewRunning_ = true;
}

void CVideoSetupDialog::OnSelectionChange(int id) {
  if (id != IDC_CMB_CAMERA) return;
  // Compared with the camera being previewed, so going back to it restarts nothing.
  const int camera = surface_.CurrentIndex(IDC_CMB_CAMERA);
  if (camera == previewCamera_) return;
  StopPreview();
  previewCamera_ = camera;
  surface_.SetTimer(IDT_PREVIEW_START, kPreviewDelayMs);
}

void CVideoSetupDialog::OnCommand(int id) {
  switch (id) {
    case IDC_BTN_WEBCAM_SETTINGS: {
      const int camera = surface_.CurrentIndex(IDC_CMB_CAMERA);
      if (camera >= 0) c_.api.deviceShowCameraPropertyWindow(c_.device, surface_.NativeHandle(), camera);
      break;
    }
    case IDOK: OnFinish(); break;
    case IDC_BTN_VIDEO_SETUP_CANCEL: surface_.EndDialog(kIdCancel); break;
    default: break;
  }
}

void CVideoSetupDialog::StopPreview() {
  if (!previewRunning_) return;
  previewRunning_ = false;
  c_.api.deviceStopVideoPreview(c_.device);
}

void CVideoSetupDialog::OnFinish() {
  surface_.KillTimer(IDT_PREVIEW_START);
  StopPreview();
  const int camera = surface_.CurrentIndex(IDC_CMB_CAMERA);
  // No camera listed chooses nothing: the stored camera stays.
  if (camera >= 0) c_.options.VideoDeviceId = camera;
  if (!c_.stores.SaveVideoDeviceId(c_.options.VideoDeviceId)) ReportSaveFailure();
  surface_.EndDialog(kIdOk);
}

void CVideoSetupDialog::OnEnd(int) {
  // Every way out: no preview starts or keeps running after the dialog.
  surface_.KillTimer(IDT_PREVIEW_START);
  StopPreview();
}
