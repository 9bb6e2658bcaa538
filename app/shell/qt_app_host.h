#pragma once
// The program's desktop around the application object and the main frame, on Qt: the
// skin kit, the skinned windows, the tray icon, the single-instance lock, the
// shell, sound, and posting to the GUI thread.
//
// Thread: GUI thread only.

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/shell/frame_host.h"
#include "app/shell/single_instance.h"
#include "platform/audio/wav_file_player.h"
#include "app/shell/wrenfoil_app.h"
#include "platform/gui/gui_poster.h"
#include "platform/gui/skin_description.h"
#include "platform/gui/skin_window.h"

class QSystemTrayIcon;

class QtAppHost : public AppHost, public FrameHost {
 public:
  explicit QtAppHost(std::string userRoot);
  ~QtAppHost() override;

  // AppHost
  Prompter& prompter() override { return prompter_; }
  bool AcquireSingleInstance() override;
  bool SetSkinPath(const std::string& folder) override;
  std::unique_ptr<WidgetSurface> CreateLoginWindow() override;
  void OpenLink(const std::string& url) override { OpenUrl(url); }
  bool CreateMainFrame(CWrenfoilApp& app) override;
  void ReleaseMainFrame() override;

  // FrameHost
  std::unique_ptr<CContactsWnd> CreateContactsWnd(CMainFrame& frame) override;
  std::unique_ptr<CCallPhonesWnd> CreateCallPhonesWnd(CMainFrame& frame) override;
  std::unique_ptr<CHistoryWnd> CreateHistoryWnd(CMainFrame& frame) override;
  WidgetSurface* VideoWindow() override;
  std::unique_ptr<WidgetSurface> CreateDialogWindow(int skinId) override;
  std::unique_ptr<WidgetSurface> CreatePopupWindow(int skinWindowId) override;
  void ShowNotice(const std::string& text) override;
  bool AddTrayIcon() override;
  void RemoveTrayIcon() override;
  void OpenUrl(const std::string& url) override;
  void PlayWaveFile(const std::string& path) override;
  void PauseMs(int milliseconds) override;
  void Quit() override;

 private:
  // A tab window at the main window's task area; null when the skin lacks it.
  SkinWindow* CreateTabWindow(int skinWindowId);

  std::string userRoot_;
  SingleInstance singleInstance_;
  QtPrompter prompter_;
  SkinDescription skin_;
  std::mt19937 random_;
  halvero::audio::WavFilePlayer sounds_;
  // Order matters at destruction: the frame goes first (it stops the engine), then the
  // windows, whose going drops any task still queued for the frame.
  std::unique_ptr<SkinWindow> mainWindow_;
  std::unique_ptr<SkinWindow> videoWindow_;
  std::unique_ptr<QtGuiPoster> poster_;
  std::unique_ptr<CMainFrame> frame_;
  QSystemTrayIcon* tray_ = nullptr;
};
