// The main frame's engine binding: starting the core for the signed-in account, handing
// it the options and codec lists, and stopping it at sign-out and exit.

#include <openssl/crypto.h>

#include <cstring>
#include <string_view>

#include "app/stores/app_globals.h"
#include "app/stores/crypto.h"
#include "app/shell/frame_host.h"
#include "app/shell/halv_utility.h"
#include "app/dialogs/login_dlg.h"
#include "app/shell/main_frame.h"
#include "app/windows/call_phones_wnd.h"
#include "app/windows/contacts_wnd.h"
#include "app/windows/history_wnd.h"

using namespace main_ids;

namespace {

constexpr const char* kUserAgent = "Wrenfoil v4.0, Build April222009";
constexpr int kMaxLines = 5;
constexpr int kDefaultRegistrationSec = 90;
constexpr int kTelephoneEventPayload = 101;
// The random SIP port is drawn again this many times when the core cannot start on it.
constexpr int kSipPortAttempts = 5;

struct CodecName {
  const char* name;
  int payloadType;
};
constexpr CodecName kAudioCodecs[] = {{"G729", 18}, {"G723.1", 4}, {"G711 uLaw", 0},
                                      {"G711 aLaw", 8}, {"GSM", 3},  {"iLBC", 98}};
constexpr CodecName kVideoCodecs[] = {{"H.263", 34}, {"H.263+(1998)", 115}, {"H.264", 125}};

template <std::size_t N>
int PayloadOf(const CodecName (&table)[N], const std::string& name) {
  if (name.empty()) return -1;
  for (const CodecName& codec : table)
    if (HalvUtility::CompareNoCase(name, codec.name) == 0) return codec.payloadType;
  return -1;
}

// Slider position 1 (worst) to 5 (best) into the core's code; anything else is 2.
int VideoQualityCode(int level) {
  switch (level) {
    case 1: return 5;
    case 2: return 4;
    case 3: return 3;
    case 5: return 1;
    default: return 2;
  }
}

// A plain password never outlives its use.
class WipedString {
 public:
  ~WipedString() {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  }
  std::string text;
};

}  // namespace

void CMainFrame::ShowEngineTexts(const std::string& status, const std::string& rows) {
  SetStatusText(status);
  if (callPhonesWnd_) callPhonesWnd_->SetAllLinesText(g_Account.UserName + ": " + rows, 2);
}

void CMainFrame::StartEngine() {
  ShowEngineTexts("Initializing...", "Initializing...");

  char localIp[32] = {};
  if (!s_.api.deviceGetLocalIP(deviceHandle_, 0, localIp, sizeof localIp)) {
    ShowEngineTexts("Initialize failed", "Initialize failed");
    return;
  }
  localIp[sizeof localIp - 1] = '\0';

  WipedString password;
  if (!s_.login.crypto.Decrypt(g_Account.Password, password.text) || password.text.empty()) {
    // A damaged stored password must not register as an empty one.
    ShowEngineTexts("Initialize failed", "Initialize failed");
    return;
  }

  ++lastEngineRun_;
  activeEngineRun_ = 0;
  voipEvent_ = std::make_unique<VoipEvent>(s_.poster, *this, lastEngineRun_);
  if (!InitializeCore(localIp, password.text)) {
    ShowEngineTexts("Initialize failed", "Initialize failed");
    return;
  }
  activeEngineRun_ = lastEngineRun_;

  ApplyOptions();
  ApplyAudioCodecs();
  ApplyVideoCodecs();
  s_.api.displayMixVideo(coreHandle_, false);

  const int expiresSec = g_Account.RegVal > 0 ? g_Account.RegVal : kDefaultRegistrationSec;
  if (!s_.api.registerServer(coreHandle_, expiresSec)) {
    s_.api.unInitialize(coreHandle_);
    coreHandle_ = nullptr;
    activeEngineRun_ = 0;
    voipEvent_.reset();
    SetStatusText("Register failed");
    if (callPhonesWnd_) callPhonesWnd_->SetAllLinesText(g_Account.UserName + ": Register to server failed", 2);
    return;
  }
  ShowEngineTexts("Registering...", "Registering...");
}

bool CMainFrame::InitializeCore(const char* localIp, const std::string& password) {
  for (int attempt = 0; attempt < kSipPortAttempts && !coreHandle_; ++attempt) {
    const int port = static_cast<int>(s_.random() % 4000) + 3000;
    coreHandle_ = s_.api.initialize(voipEvent_.get(), g_Account.Tls == 1, kMaxLines, g_Account.UserName.c_str(),
                                    g_Account.AuthName.c_str(), password.c_str(), kUserAgent, localIp, port,
                                    g_Account.UserDomain.c_str(), g_Account.ProxyServer.c_str(),
                                    g_Account.ProxyPort, nullptr, 0, g_Account.StunServer.c_str(),
                                    g_Account.StunServerPort);
  }
  return coreHandle_ != nullptr;
}

void CMainFrame::ApplyOptions() {
  HalveroCore* core = coreHandle_;
  const OptionsInfo& o = g_Options;
  const CoreApi& api = s_.api;
  api.setVideoQuality(core, VideoQualityCode(o.VideoImageQualityLevel));
  api.enableAEC(core, o.AEC);
  api.enableAGC(core, o.AGC);
  api.enableVAD(core, o.VAD);
  api.enableCNG(core, o.CNG);
  api.setAudioDeviceId(core, o.AudioInputDeviceId, o.AudioOutputDeviceId);
  api.setVideoDeviceId(core, o.VideoDeviceId);
  api.setAudioRecordPathName(core, o.ARPath.c_str(), o.ARName.c_str(), 1);  // WAV
  api.setVideoRecordPathName(core, o.VRPath.c_str(), o.VRName.c_str(), 3);  // local and remote picture
  api.setVideoResolution(core, 2);                                          // CIF
  api.reverseLocalViewVideo(core, o.ReverseLocalVideo);
  api.reverseSendingVideo(core, o.ReverseSendingVideo);
  api.reverseReceivedVideo(core, o.ReverseReceivedVideo);
  if (o.DTMFMode == 1) api.enableDTMFOfInfo(core);
  else api.enableDTMFOfRFC2833(core, o.DTMFPayload);
  if (!o.ForwardTo.empty()) api.enableCallForwarding(core, 0, o.ForwardTo.c_str());
  else if (!o.BusyForwardTo.empty()) api.enableCallForwarding(core, 1, o.BusyForwardTo.c_str());
  else api.disableCallForwarding(core);
  api.setDTMFSamples(core, o.DTMFDuration);
  // With SRTP off nothing is sent: the core keeps its own policy.
  if (g_Account.Srtp == 1) api.setSrtp(core, 2);
}

void CMainFrame::ApplyAudioCodecs() {
  s_.api.clearAudioCodec(coreHandle_);
  for (const std::string& name : g_Options.EnableAudioCodec) {
    const int payload = PayloadOf(kAudioCodecs, name);
    if (payload >= 0) s_.api.addAudioCodec(coreHandle_, payload);
  }
  s_.api.addAudioCodec(coreHandle_, kTelephoneEventPayload);
}

void CMainFrame::ApplyVideoCodecs() {
  s_.api.clearVideoCodec(coreHandle_);
  for (const std::string& name : g_Options.EnableVideoCodec) {
    const int payload = PayloadOf(kVideoCodecs, name);
    if (payload >= 0) s_.api.addVideoCodec(coreHandle_, payload);
  }
  CreateVideoWindow();
}

void CMainFrame::Logout() {
  if (contactsWnd_) {
    contactsWnd_->DeleteAllContacts();
    contactsWnd_->DeleteEmptyGroups();
  }
  if (historyWnd_) historyWnd_->DeleteAllRecords(false);
  StopLocalVideo();
  DestroyChatWindows();

  const bool coreWasSet = coreHandle_ != nullptr;
  // Every line goes, registered or not: calls can ring in while the registration fails,
  // and the next core's session ids start again at 1.
  if (callPhonesWnd_) callPhonesWnd_->HangUpAllLines();
  if (coreHandle_) {
    if (registered_) s_.api.unRegisterServer(coreHandle_);
    s_.api.unInitialize(coreHandle_);
    coreHandle_ = nullptr;
  }
  // Records the stopped engine queued (also while it shut down) are dropped from here on.
  activeEngineRun_ = 0;
  voipEvent_.reset();

  // The per-engine state goes whether or not the engine had started or registered.
  registered_ = false;
  SetStatusText("Ready: Logout");
  if (callPhonesWnd_)
    for (int row = 1; row <= CCallPhonesWnd::kRows; ++row) callPhonesWnd_->SetAllLinesText("", row);
  if (coreWasSet) g_Account.Clear();
}

void CMainFrame::OnSignOut() {
  s_.surface.SetText(IDC_BTN_STATUSLIST, "Sign out");
  PublishOfflineToAll();
  // The offline notes leave before the stack shuts down.
  s_.host.PauseMs(200);
  Logout();
  if (ShowLoginDialog()) StartEngine();
}

bool CMainFrame::ShowLoginDialog() { return RunLoginRounds(s_.login, s_.stores, s_.surface); }

void CMainFrame::OnExit() {
  PublishOfflineToAll();
  Logout();
  CloseDatabases();
  UninitDeviceHelper();
  if (trayShown_) s_.host.RemoveTrayIcon();
  trayShown_ = false;
  exiting_ = true;
  s_.surface.Close();
  s_.host.Quit();
}

void CMainFrame::CloseDatabases() {
  g_UsersDB.Close();
  g_DataDB.Close();
}

void CMainFrame::InitDeviceHelper() {
  if (!deviceHandle_) deviceHandle_ = s_.api.deviceInitialize();
}

void CMainFrame::UninitDeviceHelper() {
  if (!deviceHandle_) return;
  s_.api.deviceUnInitialize(deviceHandle_);
  deviceHandle_ = nullptr;
}
