#pragma once
// The codec choice dialogs: the available codecs and the enabled ones in preference
// order, moves between them, reordering, and each codec's description. Ok stores both
// lists in the Options row and the options; the caller then hands the enabled list to a
// running core. The audio and video dialogs are one logic over two tables.
//
// Thread: GUI thread only.

#include <span>
#include <string>
#include <vector>

#include "app/dialogs/settings_dialog.h"

namespace codec_ids {
constexpr int IDD_AUDIO_CODECS = 231;
constexpr int IDD_VIDEO_CODECS = 250;
constexpr int IDC_BTN_CODEC_UP = 1009;
constexpr int IDC_BTN_CODEC_DOWN = 1010;
constexpr int IDC_BTN_CODEC_OUT = 1011;
constexpr int IDC_EDT_CODEC_DESCRIPTION = 1020;
constexpr int IDC_LST_CODECS = 1021;
constexpr int IDC_LST_SELECTED_CODECS = 1022;
constexpr int IDC_BTN_CODEC_IN = 1024;
constexpr int IDC_PRG_CODEC_CPU = 1028;
constexpr int IDC_PRG_CODEC_QUALITY = 1029;
constexpr int IDC_BTN_CODEC_OK = 1030;
constexpr int IDC_EDT_CODEC_BITRANGE = 1031;
constexpr int IDC_EDT_CODEC_FIDELITY = 1032;
}  // namespace codec_ids

// What one codec shows.
struct CodecProperties {
  const char* name;
  const char* description;
  const char* bitRange;  // null: the dialog has no such field
  const char* fidelity;
  int cpuUsage;  // 0 to 100
  int quality;   // 0 to 100
};

// What tells the two dialogs apart.
struct CodecDialogTable {
  int skinId;
  std::size_t capacity;  // names each list can store
  std::span<std::string> (*enabled)(OptionsInfo& options);
  std::span<std::string> (*disabled)(OptionsInfo& options);
  std::vector<const char*> defaultAvailable;
  std::vector<const char*> defaultSelected;
  std::vector<CodecProperties> properties;
  bool (*save)(WrenfoilStores& stores, const OptionsInfo& options);
};

class CCodecDlg : public SettingsDialog {
 public:
  CCodecDlg(const CodecDialogTable& table, DialogContext& context, WidgetSurface& surface);

  void OnInitDialog() override;
  void OnCommand(int id) override;
  void OnSelectionChange(int id) override;

  void MoveIn() { Move(available_, selected_); }
  void MoveOut() { Move(selected_, available_); }
  void MoveUp();
  void MoveDown();
  void OnOk();

  const std::vector<std::string>& available() const { return available_; }
  const std::vector<std::string>& selected() const { return selected_; }

 private:
  void Move(std::vector<std::string>& from, std::vector<std::string>& to);
  void ShowLists(int selectedRow);
  void ShowProperties(const std::string& name);
  int FromListId(const std::vector<std::string>& list) const;

  const CodecDialogTable& table_;
  std::vector<std::string> available_;  // "Codecs"
  std::vector<std::string> selected_;   // "Selected codecs", in preference order
};

class CAudioCodecDlg : public CCodecDlg {
 public:
  static const CodecDialogTable kTable;
  CAudioCodecDlg(DialogContext& context, WidgetSurface& surface) : CCodecDlg(kTable, context, surface) {}
};

class CVideoCodecDlg : public CCodecDlg {
 public:
  static const CodecDialogTable kTable;
  CVideoCodecDlg(DialogContext& context, WidgetSurface& surface) : CCodecDlg(kTable, context, surface) {}
};

inline constexpr const char* kCodecListFullText = "That list is full: move a codec out of it first.";
