#pragma once
// The application's main window logic: it hosts the contacts, call and history tabs, the
// tray icon, the menus, the status line and presence status; it owns the library handles,
// routes every core event to the window that handles it, and offers the shared services
// that the other windows reach through g_pMainFrame. Starting and stopping the engine is
// in main_frame_engine.cpp.
//
// Thread: GUI thread only, except that the engine's event sink (VoipEvent) queues
// records from the core's threads.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/core_api.h"
#include "app/shell/voip_event.h"
#include "platform/gui/widget_surface.h"

class CContactsWnd;
class CCallPhonesWnd;
class CHistoryWnd;
class CChatWnd;
class CVideoWnd;
class FrameHost;
class GuiPoster;
class WrenfoilStores;
class LoginContext;

// Control ids of the main window (the skin's id list).
namespace main_ids {
constexpr int IDW_MAIN = 1000;
constexpr int IDC_BTN_MIN = 1001;
constexpr int IDC_BTN_CLOSE = 1002;
constexpr int IDC_RAD_CONTACTS = 1003;
constexpr int IDC_RAD_CALLPHONES = 1004;
constexpr int IDC_RAD_HISTORY = 1005;
constexpr int IDC_STA_TASKWND = 1006;
constexpr int IDC_BTN_DOWNMENU = 1007;
constexpr int IDC_STA_USERNAME = 1008;
constexpr int IDC_BTN_ADDCONTACT = 1009;
constexpr int IDC_BTN_STATUSLIST = 1010;
constexpr int IDC_BTN_WEBCAM = 1011;
constexpr int IDC_BTN_LOGO = 1012;
constexpr int IDC_CHK_DIALHANGUP = 1072;
}  // namespace main_ids

// Menu commands.
namespace menu_ids {
constexpr int ID_MAIN_EXIT = 32774;
constexpr int ID_MAIN_SIGNOUT = 32775;
constexpr int ID_MAIN_VIEW_AUDIO_RECORDS = 32776;
constexpr int ID_MAIN_VIEW_VIDEO_RECORDS = 32777;
constexpr int ID_MAIN_OPTIONS = 32778;
constexpr int ID_MAIN_AUDIO_SETUP = 32780;
constexpr int ID_MAIN_VIDEO_SETUP = 32781;
constexpr int ID_MAIN_HELP = 32784;
constexpr int ID_MAIN_ABOUT = 32785;
constexpr int ID_MAIN_FEEDBACK = 32787;
constexpr int ID_MAIN_AUDIO_CODECS = 32818;
constexpr int ID_MAIN_VIDEO_CODECS = 32819;
constexpr int ID_STATUS_AVAILABLE = 32820;
constexpr int ID_STATUS_BUSY = 32822;
constexpr int ID_STATUS_AWAY = 32823;
constexpr int ID_STATUS_BRB = 32824;
constexpr int ID_STATUS_INCALL = 32825;
constexpr int ID_STATUS_SIGNOUT = 32826;
constexpr int ID_MAIN_RECOMMEND = 32839;
}  // namespace menu_ids

constexpr int IDT_START_ENGINE = 11;
constexpr int kStartEngineDelayMs = 1000;

class CMainFrame : public WidgetListener, public CoreEventRouter {
 public:
  struct Services {
    FrameHost& host;
    WidgetSurface& surface;  // the IDW_MAIN window
    const CoreApi& api;
    GuiPoster& poster;
    WrenfoilStores& stores;
    LoginContext& login;
    std::string userRoot;                // with its trailing '/'
    std::function<unsigned()> random;    // the SIP port draw
  };

  explicit CMainFrame(Services services);
  ~CMainFrame() override;
  CMainFrame(const CMainFrame&) = delete;
  CMainFrame& operator=(const CMainFrame&) = delete;

  // Creation: device library, tab windows, tray icon, start timer. False (after its
  // message) when a tab window cannot be created.
  bool OnCreate();

  // Core events, on the GUI thread (VoipEvent queues them here).
  void RouteCoreEvent(const SIPCallbackCommand& record, unsigned engineRun) override;

  // Widget events.
  void OnCommand(int id) override;
  void OnTimer(int timerId) override;
  bool OnCloseRequest() override;
  void OnContextMenu() override { ShowMainMenu(); }
  // Keys go to the call window's dial pad while its tab is shown; Enter dials.
  bool OnKey(const KeyEvent& key) override;
  // The tray icon was pressed (menu) or double-clicked (restore).
  void OnTrayActivated(bool doubleClick);

  // Services of the other windows.
  bool IsCoreInitialized() const { return coreHandle_ != nullptr; }
  HalveroCore* CoreHandle() const { return coreHandle_; }
  Device* DeviceHandle() const { return deviceHandle_; }
  const CoreApi& Api() const { return s_.api; }
  bool IsRegistered() const { return registered_; }
  void SetRegistered(bool registered) { registered_ = registered; }
  void SetStatusText(const std::string& text);
  static std::string ToWide(const std::string& text) { return text; }
  static std::string ToAnsi(const std::string& text) { return text; }
  void PlaySoundEffect(const std::string& name);
  void BringToFront();
  void ShowTab(int tab);
  void ShowCallPhones() { ShowTab(1); }
  bool CallNumber(const std::string& number);
  int AddHistoryRecord(const std::string& timeKey, const std::string& number, int callType);
  void AddContactWithNumber(const std::string& number);
  void LoadAccountData();
  void PublishOfflineToAll();
  void AddChatWindow(std::unique_ptr<CChatWnd> window);
  CChatWnd* FindChatWindow(const std::string& peer) const;
  // A window whose message box is open is hidden and deleted once the box has closed.
  void RemoveChatWindow(const std::string& peer);
  void DestroyChatWindows();
  std::size_t ChatWindowCount() const { return chatWindows_.size(); }
  std::unique_ptr<WidgetSurface> CreatePopupWindow(int skinWindowId);
  std::size_t CountChatWindows(const std::function<bool(const CChatWnd&)>& which) const;
  // A sliding pop-up notice near the screen's edge.
  void ShowNotice(const std::string& text);
  // The engine run whose events are routed; 0 while the engine is stopped.
  unsigned ActiveEngineRun() const { return activeEngineRun_; }
  std::string GetAvatarBitmapPath(const std::string& iconPath) const;
  std::string GetAvatarIconPath(const std::string& bitmapPath) const;
  void CreateVideoWindow();
  bool IsVideoWindowShown();
  void SetVideoDialCheck(bool checked);
  void UncheckSendVideo();
  // The video window's buttons; the video ones act only while registered.
  bool SendVideo(bool on);
  void StartLocalVideo();
  void StopLocalVideo();
  void ViewLocalVideo(bool on);
  void Dial();
  void HangUp();
  bool presencePopups = false;

  CContactsWnd* contactsWnd() const { return contactsWnd_.get(); }
  CCallPhonesWnd* callPhonesWnd() const { return callPhonesWnd_.get(); }
  CHistoryWnd* historyWnd() const { return historyWnd_.get(); }
  bool exiting() const { return exiting_; }

  // Engine binding (main_frame_engine.cpp).
  void StartEngine();
  void ApplyOptions();
  void ApplyAudioCodecs();
  void ApplyVideoCodecs();
  void Logout();
  void OnSignOut();
  void OnExit();
  bool ShowLoginDialog();
  void CloseDatabases();
  void InitDeviceHelper();
  void UninitDeviceHelper();

 private:
  void ShowMainMenu();
  void OnBtnWebcam();
  void ShowStatusMenu();
  void OnStatusCommand(int command);
  void OnMenuCommand(int command);
  void OnViewRecords(const std::string& filter, const std::string& folder);
  // Runs dialog Dialog in a new window of skin window skinId: kIdOk after its OK, kIdCancel
  // otherwise (also when the window cannot be made).
  template <typename Dialog>
  int RunDialog(int skinId);
  // A failed registration or refresh on the status line, with the registrar's reason.
  void ShowRegistrationFailure(const SIPCallbackCommand& record);
  void ShowEngineTexts(const std::string& status, const std::string& rows);
  bool InitializeCore(const char* localIp, const std::string& password);

  Services s_;
  Device* deviceHandle_ = nullptr;
  HalveroCore* coreHandle_ = nullptr;
  std::vector<std::unique_ptr<CChatWnd>> chatWindows_;
  // Chat windows out of the list whose message box was still open.
  std::vector<std::unique_ptr<CChatWnd>> retiredChats_;
  void RetireChatWindow(std::unique_ptr<CChatWnd> window);
  std::unique_ptr<CContactsWnd> contactsWnd_;
  std::unique_ptr<CCallPhonesWnd> callPhonesWnd_;
  std::unique_ptr<CHistoryWnd> historyWnd_;
  // Goes before the tab windows, which its timers reach.
  std::unique_ptr<CVideoWnd> videoWnd_;
  std::unique_ptr<VoipEvent> voipEvent_;
  bool registered_ = false;
  bool exiting_ = false;
  bool trayShown_ = false;
  unsigned lastEngineRun_ = 0;    // the number of the newest sink
  unsigned activeEngineRun_ = 0;  // the run whose records are routed; 0 while stopped
};

// The one main frame, for the other windows.
extern CMainFrame* g_pMainFrame;
