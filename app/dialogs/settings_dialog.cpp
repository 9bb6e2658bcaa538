/*
 * Runs a settings dialog: the constructor registers it as the window's listener, then DoModal
 * fills the window, blocks in RunModal and passes the result to OnEnd before it detaches the
 * listener.
 */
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

void FillDeviceList(WidgetSurface& surface, int listId, int count, Device* device,
                    bool (*name)(Device*, int, char*, int), int stored) {
  surface.ClearItems(listId);
  for (int i = 0; i < count; ++i) {
    char buffer[kDeviceNameBytes] = {};
    if (!name(device, i, buffer, sizeof buffer)) buffer[0] = '\0';
    // Ends the text even if the library filled all 512 bytes.
    buffer[sizeof buffer - 1] = '\0';
    surface.AddItem(listId, buffer);
  }
  // With 3 devices, a stored index of 5 or -1 selects entry 0.
  if (count > 0) surface.SetCurrentIndex(listId, stored >= 0 && stored < count ? stored : 0);
}
