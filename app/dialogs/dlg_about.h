#pragma once
// The about dialog: the product picture and line, our notice and web address, and OK.
//
// Thread: GUI thread only.

#include "app/dialogs/settings_dialog.h"

namespace about_ids {
constexpr int IDD_ABOUT = 232;
}  // namespace about_ids

class CDlgAbout : public SettingsDialog {
 public:
  using SettingsDialog::SettingsDialog;
  void OnInitDialog() override {}
  void OnCommand(int id) override {
    if (id == IDOK) surface_.EndDialog(kIdOk);
  }
};
