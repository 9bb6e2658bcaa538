#pragma once
// What the settings dialogs share: the stores, options and libraries they work on, the
// modal run, and the keys they swallow (Enter and Escape end none of them: only their
// own buttons and the close box do).
//
// Thread: GUI thread only.

#include <string>

#include "app/shell/core_api.h"
#include "platform/gui/widget_surface.h"

class WrenfoilStores;
struct OptionsInfo;

struct DialogContext {
  WrenfoilStores& stores;
  OptionsInfo& options;  // g_Options
  const CoreApi& api;
  Device* device;  // the main frame's device handle; may be null
};

// The id of every settings dialog's default button ("OK", "Finish").
constexpr int IDOK = 1;

class SettingsDialog : public WidgetListener {
 public:
  SettingsDialog(DialogContext& context, WidgetSurface& surface);
  ~SettingsDialog() override;
  SettingsDialog(const SettingsDialog&) = delete;
  SettingsDialog& operator=(const SettingsDialog&) = delete;

  // Initialises the window and runs it modally: kIdOk after the dialog's own OK. Whatever
  // way the run ends, OnEnd sees its result and the window reports nothing more after.
  int DoModal();

  virtual void OnInitDialog() = 0;
  // After the modal run, with its result (kIdCancel for the close box).
  virtual void OnEnd(int /*result*/) {}

  bool OnKey(const KeyEvent& key) override;

 protected:
  // Tells the user that what the dialog changed could not be stored.
  void ReportSaveFailure();

  DialogContext& c_;
  WidgetSurface& surface_;
};

// The heading buttons of both setup dialogs: the button kit's type 0 in this colour.
constexpr int kHeadingButtonType = 0;
constexpr unsigned kHeadingColourRgb = 0x993300;
// The longest device name the library writes, with its terminating zero.
constexpr int kDeviceNameBytes = 512;

// Fills list listId with count device names from the library (a name it cannot give is
// listed empty; a count below 1 lists nothing) and selects the stored index when the list
// has it, else the first entry.
void FillDeviceList(WidgetSurface& surface, int listId, int count, Device* device,
                    bool (*name)(Device*, int, char*, int), int stored);

inline constexpr const char* kSaveFailedText =
    "The settings could not be saved; they apply only until Wrenfoil ends.";
