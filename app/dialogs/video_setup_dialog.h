#pragma once
// The video setup dialog: the camera to use, with a live preview inside the dialog that
// starts a moment after the dialog shows (and again after another camera is chosen), and
// the camera's own settings. Finish stores the camera index; the core gets it at its next
// start.
//
// Thread: GUI thread only. The preview draws on the device library's own threads; the
// dialog only starts and stops it, and it never runs past the dialog.

#include "app/dialogs/settings_dialog.h"

namespace video_setup_ids {
constexpr int IDD_VIDEO_SETUP = 260;
constexpr int IDC_BTN_SETUP_WEBCAM = 1009;
constexpr int IDC_BTN_WEBCAM_SETTINGS = 1010;
constexpr int IDC_BTN_VIDEO_SETUP_CANCEL = 1011;
constexpr int IDC_CMB_CAMERA = 1037;
}  // namespace video_setup_ids

constexpr int IDT_PREVIEW_START = 40;

class CVideoSetupDialog : public SettingsDialog {
 public:
  static constexpr int kPreviewDelayMs = 600;
  // Where the preview goes, in the dialog's own pixels.
  static constexpr int kPreviewLeft = 28, kPreviewTop = 165, kPreviewWidth = 292, kPreviewHeight = 218;

  using SettingsDialog::SettingsDialog;

  void OnInitDialog() override;
  void OnEnd(int result) override;
  void OnCommand(int id) override;
  void OnSelectionChange(int id) override;
  void OnTimer(int timerId) override;

  bool previewRunning() const { return previewRunning_; }

 private:
  void StopPreview();
  void OnFinish();

  bool previewRunning_ = false;
  // The camera whose preview runs or waits for the timer; -1 for none.
  int previewCamera_ = -1;
};

inline constexpr const char* kPreviewFailedText =
    "The camera preview could not start: the camera may be in use by another program.";
