/*
 * Drives the main window: it creates the three tab windows, hands them core events, keys and
 * button presses, and gives the other windows one place to reach each other. Control enters
 * through the listener callbacks registered in the constructor; creation then ends by setting a
 * timer whose first tick starts the engine. The tab pointers are null until OnCreate has filled
 * them, so calls into the tabs test them first. Engine-related work is further gated by
 * coreHandle_, registered_ and the active run number. Chat windows are owned here in two lists,
 * one for those in use and one for those waiting to be deleted.
 */
#include "app/shell/main_frame.h"

#include "app/dialogs/audio_setup_dialog.h"
#include "app/dialogs/codec_dlg.h"
#include "app/dialogs/dlg_about.h"
#include "app/dialogs/options_dlg.h"
#include "app/dialogs/video_setup_dialog.h"
#include "app/stores/app_globals.h"
#include "app/shell/event_record.h"
#include "app/shell/frame_host.h"
#include "app/shell/halv_utility.h"
#include "app/shell/product_links.h"
#include "app/shell/trace.h"
#include "app/windows/call_phones_wnd.h"
#include "app/windows/chat_wnd.h"
#include "app/windows/contacts_wnd.h"
#include "app/windows/history_wnd.h"
#include "app/windows/video_wnd.h"

using namespace main_ids;
using namespace menu_ids;

// Null until OnCreate runs and again after the frame's destructor, so it must not be used outside
// that span.
CMainFrame* g_pMainFrame = nullptr;

namespace {

constexpr const char* kHelpUrl = kWrenfoilHelpUrl;
constexpr const char* kFeedbackUrl = kWrenfoilFeedbackUrl;

// A row added here needs its own case in OnMenuCommand, or choosing it falls to the default branch
// and does nothing. Rows with id 0 carry no command.
const std::vector<MenuItem> kMainMenu = {
    {ID_MAIN_SIGNOUT, "Sign out"},
    {0, ""},
    {ID_MAIN_OPTIONS, "Options"},
    {ID_MAIN_AUDIO_CODECS, "Audio codecs settings"},
    {ID_MAIN_VIDEO_CODECS, "Video codecs settings"},
    {ID_MAIN_AUDIO_SETUP, "Audio setup"},
    {ID_MAIN_VIDEO_SETUP, "Video setup"},
    {0, ""},
    {ID_MAIN_VIEW_AUDIO_RECORDS, "View audio record files"},
    {ID_MAIN_VIEW_VIDEO_RECORDS, "View video record files"},
    {0, ""},
    {ID_MAIN_FEEDBACK, "Send feedback"},
    {ID_MAIN_RECOMMEND, "Recommend Wrenfoil to Friends"},
    {0, ""},
    {ID_MAIN_HELP, "Help"},
    {ID_MAIN_ABOUT, "About"},
    {0, ""},
    {ID_MAIN_EXIT, "&Exit"},
};

// Sign out is picked out by ShowStatusMenu; the other ids go to OnStatusCommand, which ignores
// those it has no text for.
const std::vector<MenuItem> kStatusMenu = {
    {ID_STATUS_AVAILABLE, "Available"}, {ID_STATUS_BUSY, "Busy"},       {ID_STATUS_AWAY, "Away"},
    {ID_STATUS_BRB, "Be Right back"},   {ID_STATUS_INCALL, "In call"},  {0, ""},
    {ID_STATUS_SIGNOUT, "Sign out"},
};

// face0<n>.<ext> for n = 1..15 (so face010 to face015, never face10): the same face with
// the other extension in the same folder; anything else gets the default face.
std::string SwapAvatarExtension(const std::string& path, const char* from, const char* to,
                                const std::string& defaultPath) {
  // Either kind of separator ends the folder part, and path[slash] puts the same one back. A bare
  // file name has no folder and gets the default.
  const std::size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return defaultPath;
  const std::string folder = path.substr(0, slash);
  const std::string file = path.substr(slash + 1);
  for (int n = 1; n <= 15; ++n) {
    // The match ignores case but the result is rebuilt in lower case: with ".ico" to ".bmp",
    // "pics/FACE03.ICO" gives "pics/face03.bmp".
    if (HalvUtility::CompareNoCase(file, "face0" + std::to_string(n) + from) == 0)
      return folder + path[slash] + "face0" + std::to_string(n) + to;
  }
  return defaultPath;
}

}  // namespace

// The video window receives the frame while it is still under construction. s_ is declared first
// and so is ready by then, but members declared after videoWnd_ are not yet initialised.
CMainFrame::CMainFrame(Services services)
    : s_(std::move(services)), videoWnd_(std::make_unique<CVideoWnd>(*this)) {
  s_.surface.SetListener(this);
}

CMainFrame::~CMainFrame() {
  // Detached first, so that no widget event reaches a frame that is being taken apart.
  s_.surface.SetListener(nullptr);
  // An engine still running is stopped before its sink goes.
  if (coreHandle_) {
    s_.api.unInitialize(coreHandle_);
    coreHandle_ = nullptr;
  }
  // Released only after unInitialize, because the core's threads may deliver records to this sink
  // for as long as the engine runs.
  voipEvent_.reset();
  UninitDeviceHelper();
  // Cleared only if it still points here, so destroying one frame does not unhook another that has
  // taken its place.
  if (g_pMainFrame == this) g_pMainFrame = nullptr;
}

// A failure returns before the start timer is set, so the engine does not start from here. Tab
// windows made up to that point stay owned by the frame and go with it.
bool CMainFrame::OnCreate() {
  // Published before the tab windows are created, since other windows reach the frame's services
  // through this pointer.
  g_pMainFrame = this;
  InitDeviceHelper();

  contactsWnd_ = s_.host.CreateContactsWnd(*this);
  if (!contactsWnd_) {
    s_.surface.MessageBox("Create contacts window failed!", "Wrenfoil", kMbOk);
    return false;
  }
  callPhonesWnd_ = s_.host.CreateCallPhonesWnd(*this);
  if (!callPhonesWnd_) {
    s_.surface.MessageBox("Create phone window failed!", "Wrenfoil", kMbOk);
    return false;
  }
  historyWnd_ = s_.host.CreateHistoryWnd(*this);
  if (!historyWnd_) {
    s_.surface.MessageBox("Create history window failed!", "Wrenfoil", kMbOk);
    return false;
  }

  s_.surface.SetCheck(IDC_RAD_CONTACTS, true);
  ShowTab(0);
  // The result is kept because OnCloseRequest hides the window only when there is an icon to bring
  // it back.
  trayShown_ = s_.host.AddTrayIcon();
  s_.surface.CenterOnScreen();
  s_.surface.SetTimer(IDT_START_ENGINE, kStartEngineDelayMs);
  return true;
}

// Records are queued, so one from run 3 can arrive when run 4 is active; it is dropped because 3
// != 4. The separate test for 0 is needed because activeEngineRun_ is itself 0 while stopped, and
// the two would match.
void CMainFrame::RouteCoreEvent(const SIPCallbackCommand& record, unsigned engineRun) {
  // Records of an engine that has stopped belong to lines that no longer exist.
  if (engineRun == 0 || engineRun != activeEngineRun_) return;
  switch (event_record::getEventType(record)) {
    // The one event that goes to two windows: both the contacts and the call side act on a
    // completed registration.
    case SIP_EVENT_REGISTER_SUCCESS:
      s_.surface.SetText(IDC_BTN_STATUSLIST, "Available");
      if (contactsWnd_) contactsWnd_->OnCoreEvent(record);
      if (callPhonesWnd_) callPhonesWnd_->OnCoreEvent(record);
      break;
    case SIP_EVENT_MESSAGE_ARRIVED:
    case SIP_EVENT_MESSAGE_SEND_FAILURE:
    case SIP_EVENT_MESSAGE_SEND_SUCCESS:
    case SIP_EVENT_PRESENCE_SUBSCRIBE_REQUEST:
    case SIP_EVENT_PRESENCE_ONLINE:
    case SIP_EVENT_PRESENCE_OFFLINE:
      if (contactsWnd_) contactsWnd_->OnCoreEvent(record);
      break;
    // The call window gets the event first, so the failure text written afterwards is the one that
    // remains on the status line.
    case SIP_EVENT_REGISTER_FAILURE:
      if (callPhonesWnd_) callPhonesWnd_->OnCoreEvent(record);
      ShowRegistrationFailure(record);
      break;
    // Everything not listed above, call events included, belongs to the call window. A new event
    // meant for the contacts window needs its own case, or it ends up here.
    default:
      if (callPhonesWnd_) callPhonesWnd_->OnCoreEvent(record);
      break;
  }
}

void CMainFrame::ShowRegistrationFailure(const SIPCallbackCommand& record) {
  // The status line is what every tab shows: it says why, and stays so until the core
  // registers again (event 1 puts the user name back).
  char reason[SIPCallbackCommand::kTextSize] = {};
  // The buffer starts zeroed, so the test of reason[0] holds even if no text is written. User
  // "anna", code 403 and reason "Forbidden" give "anna: (Login failed) 403 Forbidden".
  event_record::getStatusText(record, reason, sizeof reason);
  std::string text = g_Account.UserName + ": (Login failed) " + std::to_string(event_record::getStatusCode(record));
  if (reason[0]) text += std::string(" ") + reason;
  SetStatusText(text);
}

void CMainFrame::OnCommand(int id) {
  switch (id) {
    case IDC_BTN_MIN: s_.surface.Minimize(); break;
    case IDC_BTN_CLOSE: OnCloseRequest(); break;
    case IDC_RAD_CONTACTS: ShowTab(0); break;
    case IDC_RAD_CALLPHONES: ShowTab(1); break;
    case IDC_RAD_HISTORY: ShowTab(2); break;
    case IDC_BTN_DOWNMENU: ShowMainMenu(); break;
    case IDC_BTN_ADDCONTACT:
      if (contactsWnd_) contactsWnd_->AddContact();
      break;
    case IDC_BTN_STATUSLIST: ShowStatusMenu(); break;
    case IDC_BTN_WEBCAM:
      OnBtnWebcam();
      break;
    case IDC_BTN_LOGO: s_.host.OpenUrl(kHelpUrl); break;
    default: break;
  }
}

void CMainFrame::OnTimer(int timerId) {
  if (timerId != IDT_START_ENGINE) return;
  // Killed before the start, so the timer acts once and cannot begin a second start while
  // StartEngine is still running.
  s_.surface.KillTimer(IDT_START_ENGINE);
  StartEngine();
}

bool CMainFrame::OnKey(const KeyEvent& key) {
  // The radio button's check mark serves as the record of which tab is shown. False leaves the key
  // unhandled, so typing on the other tabs is not taken as dialling.
  if (!callPhonesWnd_ || !s_.surface.GetCheck(IDC_RAD_CALLPHONES)) return false;
  if (key.key == KeyEvent::kEnter) {
    callPhonesWnd_->DialEnteredNumber();
    return true;
  }
  return callPhonesWnd_->OnDialPadKey(key);
}

// True lets the window close, and that happens only once exiting_ is set; otherwise the request is
// turned into hiding or minimising.
bool CMainFrame::OnCloseRequest() {
  if (exiting_) return true;
  // The program keeps running in the tray; without a tray the window stays reachable.
  if (trayShown_) s_.surface.ShowWindow(false);
  else s_.surface.Minimize();
  return false;
}

void CMainFrame::OnTrayActivated(bool doubleClick) {
  if (doubleClick) {
    BringToFront();
    return;
  }
  // The window comes forward before the menu opens, because the menu is tracked on that window's
  // surface.
  BringToFront();
  ShowMainMenu();
}

void CMainFrame::SetStatusText(const std::string& text) {
  // An empty text keeps the line that is already there instead of blanking it.
  if (text.empty()) return;
  wrenfoil_trace::Line("status: %s", text.c_str());
  s_.surface.SetText(IDC_STA_USERNAME, ToWide(text));
}

void CMainFrame::PlaySoundEffect(const std::string& name) {
  if (name.empty()) return;
  // A name is a file of the sound folder, never a path.
  if (name.find('/') != std::string::npos || name == "." || name == "..") return;
  // "ring" becomes userRoot + "sound/ring.wav"; this relies on userRoot ending in '/'.
  s_.host.PlayWaveFile(s_.userRoot + "sound/" + name + ".wav");
}

void CMainFrame::BringToFront() { s_.surface.BringToFront(); }

// An index outside 0..2 changes nothing. The check marks are set here as well because callers such
// as ShowCallPhones switch tabs without a click, and OnKey reads those marks.
void CMainFrame::ShowTab(int tab) {
  if (tab < 0 || tab > 2) return;
  if (contactsWnd_) contactsWnd_->ShowWindow(tab == 0);
  if (callPhonesWnd_) callPhonesWnd_->ShowWindow(tab == 1);
  if (historyWnd_) historyWnd_->ShowWindow(tab == 2);
  s_.surface.SetCheck(IDC_RAD_CONTACTS, tab == 0);
  s_.surface.SetCheck(IDC_RAD_CALLPHONES, tab == 1);
  s_.surface.SetCheck(IDC_RAD_HISTORY, tab == 2);
}

// False when there is nothing to dial or no call window; otherwise the call window's own answer is
// passed on.
bool CMainFrame::CallNumber(const std::string& number) {
  if (number.empty() || !callPhonesWnd_) return false;
  return callPhonesWnd_->CallNumber(number);
}

// Gives 0 when there is no history window to hold the record.
int CMainFrame::AddHistoryRecord(const std::string& timeKey, const std::string& number, int callType) {
  return historyWnd_ ? historyWnd_->AddRecord(timeKey, number, callType) : 0;
}

void CMainFrame::AddContactWithNumber(const std::string& number) {
  if (contactsWnd_) contactsWnd_->AddContactWithNumber(number);
}

void CMainFrame::LoadAccountData() {
  if (contactsWnd_) {
    contactsWnd_->LoadGroups();
    contactsWnd_->LoadContacts();
  }
  if (historyWnd_) historyWnd_->LoadHistory();
}

// Needs a live core and a current registration, so it has to be called before sign-out clears
// either of them.
void CMainFrame::PublishOfflineToAll() {
  if (coreHandle_ && registered_ && contactsWnd_) contactsWnd_->PublishOffline();
}

std::unique_ptr<WidgetSurface> CMainFrame::CreatePopupWindow(int skinWindowId) {
  return s_.host.CreatePopupWindow(skinWindowId);
}

// Retired windows are not counted: they have left chatWindows_ and are also out of
// FindChatWindow's reach.
std::size_t CMainFrame::CountChatWindows(const std::function<bool(const CChatWnd&)>& which) const {
  std::size_t n = 0;
  for (const auto& window : chatWindows_) n += which(*window) ? 1 : 0;
  return n;
}

void CMainFrame::ShowNotice(const std::string& text) { s_.host.ShowNotice(text); }

void CMainFrame::AddChatWindow(std::unique_ptr<CChatWnd> window) {
  if (window) chatWindows_.push_back(std::move(window));
}

// Peers match without regard to case and the first match wins. The pointer is borrowed: it may
// dangle once RemoveChatWindow or DestroyChatWindows has run.
CChatWnd* CMainFrame::FindChatWindow(const std::string& peer) const {
  for (const auto& window : chatWindows_)
    if (HalvUtility::CompareNoCase(window->GetPeerUri(), peer) == 0) return window.get();
  return nullptr;
}

// Takes ownership. A window that is not busy is destroyed when the parameter goes out of scope; a
// busy one must outlive its open message box, so it is parked. Parked windows are swept at the
// start of the next call, so one may linger until another chat closes or the frame is destroyed.
void CMainFrame::RetireChatWindow(std::unique_ptr<CChatWnd> window) {
  std::erase_if(retiredChats_, [](const auto& w) { return !w->Busy(); });
  if (window && window->Busy()) {
    window->Retire();
    retiredChats_.push_back(std::move(window));
  }
}

void CMainFrame::RemoveChatWindow(const std::string& peer) {
  for (auto it = chatWindows_.begin(); it != chatWindows_.end(); ++it) {
    if (HalvUtility::CompareNoCase((*it)->GetPeerUri(), peer) == 0) {
      // Moved out before the erase, so the window survives it and the list is already consistent
      // when the window is retired. The erase invalidates the iterator, hence the immediate
      // return.
      std::unique_ptr<CChatWnd> window = std::move(*it);
      chatWindows_.erase(it);
      RetireChatWindow(std::move(window));
      return;
    }
  }
}

void CMainFrame::DestroyChatWindows() {
  // The windows move to a local list first, so chatWindows_ is already empty while they are being
  // destroyed and a lookup made meanwhile finds none of them.
  std::vector<std::unique_ptr<CChatWnd>> windows = std::move(chatWindows_);
  chatWindows_.clear();
  for (auto& window : windows) RetireChatWindow(std::move(window));
}

std::string CMainFrame::GetAvatarBitmapPath(const std::string& iconPath) const {
  return SwapAvatarExtension(iconPath, ".ico", ".bmp", s_.userRoot + "Skins/Wrenfoil/avatars/face01.bmp");
}

std::string CMainFrame::GetAvatarIconPath(const std::string& bitmapPath) const {
  return SwapAvatarExtension(bitmapPath, ".bmp", ".ico", s_.userRoot + "Skins/Wrenfoil/avatars/face01.ico");
}

void CMainFrame::CreateVideoWindow() {
  // Only a newly created window is hidden. A later call leaves a visible one as it is and just
  // hands its place to the core again.
  if (!videoWnd_->HasWindow() && videoWnd_->Create(s_.host.VideoWindow())) videoWnd_->HideVideoWindow();
  // Local and remote pictures share one 352 x 288 place of the video window.
  const CVideoWnd::DrawingPlace p = videoWnd_->Place();
  s_.api.setVideoImagePos(coreHandle_, p.window, p.x, p.y, p.widthPx, p.heightPx, p.window, p.x, p.y, p.widthPx,
                          p.heightPx);
}

void CMainFrame::OnBtnWebcam() {
  CreateVideoWindow();
  WidgetSurface* video = videoWnd_->surface();
  // There is no surface if the window could not be created, so there is nothing to show or move.
  if (!video) return;
  videoWnd_->ShowVideoWindow();
  // Beside the main window: its right edge on the main window's left edge, tops aligned.
  const WidgetSurface::Rect main = s_.surface.WindowRect();
  // With the main window at x = 500 and a video window 400 px wide, the video window goes to x =
  // 100.
  video->MoveWindow(main.x - video->WindowRect().widthPx, main.y);
}

bool CMainFrame::IsVideoWindowShown() { return videoWnd_->IsShown(); }

void CMainFrame::SetVideoDialCheck(bool checked) { videoWnd_->SetDialHangUpCheck(checked); }

void CMainFrame::UncheckSendVideo() { videoWnd_->UncheckSendVideo(); }

// Not being registered gives false without asking the call window; otherwise the result is that
// window's own.
bool CMainFrame::SendVideo(bool on) { return registered_ && callPhonesWnd_ && callPhonesWnd_->SendVideo(on); }

void CMainFrame::StartLocalVideo() {
  if (registered_ && callPhonesWnd_) callPhonesWnd_->StartLocalVideo();
}

void CMainFrame::StopLocalVideo() {
  if (registered_ && callPhonesWnd_) callPhonesWnd_->StopLocalVideo();
}

void CMainFrame::ViewLocalVideo(bool on) {
  if (registered_ && callPhonesWnd_) callPhonesWnd_->ViewLocalVideo(on);
}

// Unlike the video actions, dialling and hanging up are passed on without a registration check,
// leaving the decision to the call window.
void CMainFrame::Dial() {
  if (callPhonesWnd_) callPhonesWnd_->OnBtnDial();
}

void CMainFrame::HangUp() {
  if (callPhonesWnd_) callPhonesWnd_->OnBtnHangUp();
}

void CMainFrame::ShowMainMenu() { OnMenuCommand(s_.surface.TrackMenu(kMainMenu)); }

void CMainFrame::ShowStatusMenu() {
  const int command = s_.surface.TrackMenu(kStatusMenu);
  // Sign out is taken out here because OnStatusCommand has no case for it. A result of 0 means no
  // command was chosen and leaves the status alone.
  if (command == ID_STATUS_SIGNOUT) OnSignOut();
  else if (command) OnStatusCommand(command);
}

void CMainFrame::OnStatusCommand(int command) {
  const char* note = nullptr;
  switch (command) {
    case ID_STATUS_AVAILABLE: note = "Available"; break;
    case ID_STATUS_BUSY: note = "Busy"; break;
    case ID_STATUS_AWAY: note = "Away"; break;
    case ID_STATUS_BRB: note = "Be right back"; break;
    case ID_STATUS_INCALL: note = "In call"; break;
    // An unknown command leaves before the button or the published status is touched, so note is
    // never null below.
    default: return;
  }
  s_.surface.SetText(IDC_BTN_STATUSLIST, note);
  if (contactsWnd_) contactsWnd_->PublishStatus(note);
}

void CMainFrame::OnMenuCommand(int command) {
  switch (command) {
    case ID_MAIN_SIGNOUT: OnSignOut(); break;
    case ID_MAIN_EXIT: OnExit(); break;
    case ID_MAIN_HELP: s_.host.OpenUrl(kHelpUrl); break;
    case ID_MAIN_FEEDBACK: s_.host.OpenUrl(kFeedbackUrl); break;
    case ID_MAIN_RECOMMEND: s_.host.OpenUrl("mailto:"); break;
    case ID_MAIN_VIEW_AUDIO_RECORDS: OnViewRecords("WAV Files (*.wav)|*.wav||", g_Options.ARPath); break;
    case ID_MAIN_VIEW_VIDEO_RECORDS: OnViewRecords("AVI Files (*.avi,)|*.avi||", g_Options.VRPath); break;
    case ID_MAIN_ABOUT: RunDialog<CDlgAbout>(about_ids::IDD_ABOUT); break;
    // A running core takes the new choices at once; a stopped one gets them at its start.
    case ID_MAIN_OPTIONS:
      // The core handle is tested after the dialog has closed, not before it opens, so the choice
      // follows the engine's state at that moment. Cancel skips the apply step.
      if (RunDialog<COptionsDlg>(options_ids::IDD_OPTIONS) == kIdOk && coreHandle_) ApplyOptions();
      break;
    case ID_MAIN_AUDIO_CODECS:
      if (RunDialog<CAudioCodecDlg>(codec_ids::IDD_AUDIO_CODECS) == kIdOk && coreHandle_) ApplyAudioCodecs();
      break;
    case ID_MAIN_VIDEO_CODECS:
      if (RunDialog<CVideoCodecDlg>(codec_ids::IDD_VIDEO_CODECS) == kIdOk && coreHandle_) ApplyVideoCodecs();
      break;
    // The devices reach the core at its next start.
    case ID_MAIN_AUDIO_SETUP: RunDialog<CAudioSetupDialog>(audio_setup_ids::IDD_AUDIO_SETUP); break;
    case ID_MAIN_VIDEO_SETUP: RunDialog<CVideoSetupDialog>(video_setup_ids::IDD_VIDEO_SETUP); break;
    default: break;
  }
}

template <typename Dialog>
int CMainFrame::RunDialog(int skinId) {
  // The window is declared before the dialog that refers to it, so it is destroyed after it. If no
  // window can be made, the result is the same as Cancel and callers apply nothing.
  std::unique_ptr<WidgetSurface> window = s_.host.CreateDialogWindow(skinId);
  if (!window) return kIdCancel;
  DialogContext context{s_.stores, g_Options, s_.api, deviceHandle_};
  Dialog dialog(context, *window);
  const int result = dialog.DoModal();
  wrenfoil_trace::Line("dialog %d ended with %d", skinId, result);
  return result;
}

void CMainFrame::OnViewRecords(const std::string& filter, const std::string& folder) {
  // Created first so that the picker has a folder to open in; a failure here does not stop the
  // picker. An empty setting creates nothing.
  if (!folder.empty()) HalvUtility::CreatePrivateFolder(folder);
  const std::string file = s_.surface.PickOpenFile(filter, folder);
  // An empty result means no file was picked; a picked one goes through the same opener as the web
  // links.
  if (!file.empty()) s_.host.OpenUrl(file);
}
