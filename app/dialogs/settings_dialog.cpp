#include "app/dialogs/settings_dialog.h"

SettingsDialog::SettingsDialog(DialogContext& context, WidgetSurface& surface) : c_(context), surface_(surface) {
  surface_.SetListener(this);
}

SettingsDialog::~SettingsDialog() { surface_.SetListener(nullptr); }

int SettingsDialog::DoModal() {
  OnInitDialog();
  const int result = surface_.RunModal();
  OnEnd(result);
  // Nothing the window still has queued (a timer tick) reaches a dialog that has ended.
  surface_.SetListener(nullptr);
  return result;
}

bool SettingsDialog::OnKey(const KeyEvent& key) {
  return key.key == KeyEvent::kEnter || key.key == KeyEvent::kEscape;
}

void SettingsDialog::ReportSaveFailure() { surface_.MessageBox(kSaveFailedText, "Wrenfoil", kMbIconWarning); }
