#pragma once
// The audio setup dialog: the speaker and microphone to use, their mixer volumes (changed
// in the system mixer at once), and a loopback test that plays the microphone on the
// speaker. Finish stores the two device indexes; the core gets them at its next start.
//
// Thread: GUI thread only. The loopback test runs on the device library's own threads;
// the dialog only starts and stops it, and it never runs past the dialog.

#include "app/dialogs/settings_dialog.h"

namespace audio_setup_ids {
constexpr int IDD_AUDIO_SETUP = 256;
constexpr int IDC_BTN_SETUP_HEADING = 1009;
constexpr int IDC_BTN_SETUP_SPEAKER = 1010;
constexpr int IDC_BTN_SETUP_TEST = 1011;
constexpr int IDC_BTN_SETUP_MICROPHONE = 1012;
constexpr int IDC_BTN_AUDIO_SETUP_CANCEL = 1024;
constexpr int IDC_CMB_SPEAKER = 1033;
constexpr int IDC_SLD_SPEAKER = 1034;
constexpr int IDC_CMB_MICROPHONE = 1036;
constexpr int IDC_SLD_MICROPHONE = 1037;
}  // namespace audio_setup_ids

class CAudioSetupDialog : public SettingsDialog {
 public:
  static constexpr int kMaxVolume = 65535;

  using SettingsDialog::SettingsDialog;

  void OnInitDialog() override;
  void OnEnd(int result) override;
  void OnCommand(int id) override;
  void OnSelectionChange(int id) override;
  void OnValueChange(int id) override;

  bool loopbackRunning() const { return loopbackRunning_; }

 private:
  void OnTest();
  void OnFinish();
  // Stops any test first: the library would start a second one beside it.
  bool RestartLoopback();
  void ShowVolumes();

  bool loopbackRunning_ = false;  // started with "Test"
};

inline constexpr const char* kLoopbackFailedText =
    "The sound test could not start: the speaker or microphone may be in use by another program.";
