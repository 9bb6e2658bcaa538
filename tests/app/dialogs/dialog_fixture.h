#pragma once
// The settings dialogs over the fake widget surface, with a temporary Data.db and the
// fake core: directly, or opened from the main frame's menu (which then applies them).

#include <functional>
#include <set>

#include "app/dialogs/audio_setup_dialog.h"
#include "app/dialogs/codec_dlg.h"
#include "app/dialogs/dlg_about.h"
#include "app/dialogs/options_dlg.h"
#include "app/dialogs/video_setup_dialog.h"
#include "app/shell/frame_fixture.h"

namespace wrenfoil_test {

class DialogTest : public FrameTest {
 public:
  // Every control id of a dialog, so a missing one shows as a control the dialog ignores.
  static std::set<int> IdsOf(int skinId) {
    switch (skinId) {
      case options_ids::IDD_OPTIONS:
        return {1, 1009, 1010, 1026, 1027, 1028, 1029, 1031, 1032, 1038, 1039, 1041, 1042, 1043, 1044, 1045, 1046,
                1047, 1048, 1049, 1050};
      case codec_ids::IDD_AUDIO_CODECS: return {1009, 1010, 1011, 1020, 1021, 1022, 1024, 1028, 1029, 1030, 1031, 1032};
      case codec_ids::IDD_VIDEO_CODECS: return {1009, 1010, 1011, 1020, 1021, 1022, 1024, 1028, 1029, 1030};
      case about_ids::IDD_ABOUT: return {1, 1000};
      case audio_setup_ids::IDD_AUDIO_SETUP: return {1, 1000, 1009, 1010, 1011, 1012, 1024, 1033, 1034, 1036, 1037};
      case video_setup_ids::IDD_VIDEO_SETUP: return {1, 1000, 1009, 1010, 1011, 1037};
      default: return {};
    }
  }

  DialogTest() : surface(std::set<int>{}) {}

  // A dialog of type Dialog on a fresh surface of skinId, run modally with script acting
  // as the user; its result.
  template <typename Dialog>
  int Run(int skinId, std::function<void(FakeWidgetSurface&)> script) {
    surface = FakeWidgetSurface(IdsOf(skinId));
    surface.modalScript = std::move(script);
    DialogContext context{stores, g_Options, core.api(), device};
    Dialog dialog(context, surface);
    return dialog.DoModal();
  }

  // The Options row as a new start would read it.
  OptionsInfo Stored() {
    OptionsInfo options;
    AccountInfo account;
    WrenfoilStores reader(g_DataDB, g_UsersDB, options, account, root.path() + "/");
    EXPECT_TRUE(reader.LoadOptions());
    return options;
  }

  // The frame with a running engine; the dialog windows it opens run script.
  void FrameWithEngine(std::function<void(FakeWidgetSurface&)> script) {
    SignedInAccount();
    CreatedFrame().StartEngine();
    core.calls.clear();
    host.makeDialog = [this, script](int skinId) {
      auto window = std::make_unique<FakeWidgetSurface>(IdsOf(skinId));
      window->modalScript = script;
      openedDialogs.push_back(skinId);
      return std::unique_ptr<WidgetSurface>(std::move(window));
    };
  }
  void ChooseFromMainMenu(int command) {
    mainSurface.menuAnswers = {command};
    mainSurface.Click(main_ids::IDC_BTN_DOWNMENU);
  }

  Device* device = core.api().deviceInitialize();
  FakeWidgetSurface surface;
  std::vector<int> openedDialogs;
};

}  // namespace wrenfoil_test
