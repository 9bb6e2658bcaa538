#pragma once
// The options dialog: recording folders, audio processing switches, video mirroring and
// quality, DTMF method, payload type and duration, and call forwarding. OK checks the
// numbers and targets, stores the row and updates the options; the caller then applies
// them to a running core. The close box changes nothing.
//
// Thread: GUI thread only.

#include "app/dialogs/settings_dialog.h"

namespace options_ids {
constexpr int IDD_OPTIONS = 230;
constexpr int IDC_BTN_ARPATH = 1009;
constexpr int IDC_BTN_VRPATH = 1010;
constexpr int IDC_CHK_AEC = 1026;
constexpr int IDC_CHK_AGC = 1027;
constexpr int IDC_CHK_CNG = 1028;
constexpr int IDC_CHK_VAD = 1029;
constexpr int IDC_EDT_DTMF_PAYLOAD = 1031;
constexpr int IDC_EDT_DTMF_DURATION = 1032;
constexpr int IDC_EDT_ARPATH = 1038;
constexpr int IDC_EDT_VRPATH = 1039;
constexpr int IDC_CHK_REVERSE_LOCAL = 1041;
constexpr int IDC_CHK_REVERSE_RECEIVED = 1042;
constexpr int IDC_CHK_REVERSE_SENDING = 1043;
constexpr int IDC_SLD_VIDEO_QUALITY = 1044;
constexpr int IDC_RAD_DTMF_RFC2833 = 1045;
constexpr int IDC_RAD_DTMF_INFO = 1046;
constexpr int IDC_CHK_FORWARD = 1047;
constexpr int IDC_EDT_FORWARD = 1048;
constexpr int IDC_CHK_BUSY_FORWARD = 1049;
constexpr int IDC_EDT_BUSY_FORWARD = 1050;
}  // namespace options_ids

class COptionsDlg : public SettingsDialog {
 public:
  // The limits OK checks: the dynamic RTP payload types, and the tone lengths the core's
  // 16-bit duration fields can carry.
  static constexpr int kMinPayload = 96;
  static constexpr int kMaxPayload = 127;
  static constexpr int kMinDurationMs = 1;
  static constexpr int kMaxDurationMs = 10922;

  using SettingsDialog::SettingsDialog;

  void OnInitDialog() override;
  void OnCommand(int id) override;
  // Checks, stores and updates the options; the dialog stays open after a refused entry.
  void OnOK();

 private:
  void ChangeFolder(int editId);
};

inline constexpr const char* kFolderPickerTitle = "Please select a folder:";
inline constexpr const char* kPayloadRangeText = "The payload type must be a whole number from 96 to 127.";
inline constexpr const char* kDurationRangeText = "The duration must be a whole number from 1 to 10922 ms.";
inline constexpr const char* kForwardTargetText = "A forwarding target must be one line: it cannot hold a line break.";
