/*
 * Builds the program's windows from one loaded skin and gives the application object and the main
 * frame their desktop services. SetSkinPath comes before the window creators, which look their
 * window up in skin_ and return null or false if it is absent. CreateMainFrame makes the main
 * window, then the poster, then the frame; tab windows are added as children of that main window.
 * ReleaseMainFrame takes the set down again, frame first.
 */
#include "app/shell/qt_app_host.h"

#include <QApplication>
#include <QDesktopServices>
#include <QIcon>
#include <QSystemTrayIcon>

#include "platform/gui/taskbar_notifier.h"
#include <QThread>
#include <QUrl>

#include "app/shell/core_api.h"
#include "app/shell/main_frame.h"
#include "app/windows/call_phones_wnd.h"
#include "app/windows/chat_wnd.h"
#include "app/windows/contacts_wnd.h"
#include "app/windows/history_wnd.h"
#include "app/windows/online_request_wnd.h"
#include "app/stores/app_globals.h"
#include "platform/gui/skin_tree_view.h"

namespace {
constexpr int IDW_CONTACTS = 1013;
constexpr int IDW_CALLPHONES = 1015;
constexpr int IDW_HISTORY = 1050;
constexpr int IDW_VIDEO = 1071;
// A presence notice slides in, stays and slides out.
constexpr int kNoticeAppearMs = 500;
constexpr int kNoticeStayMs = 3000;
constexpr int kNoticeHideMs = 500;
}  // namespace

// The lock is built from the member userRoot_, because the parameter has been moved from by then;
// userRoot_ must stay declared before singleInstance_.
QtAppHost::QtAppHost(std::string userRoot)
    : userRoot_(std::move(userRoot)),
      singleInstance_(userRoot_, SingleInstance::RuntimeFolderFromEnvironment()),
      random_(std::random_device{}()) {}

QtAppHost::~QtAppHost() { ReleaseMainFrame(); }

bool QtAppHost::AcquireSingleInstance() { return singleInstance_.Acquire(); }

// Only these four windows are required here. The tab and video windows are not checked, so their
// creators can still return null later.
bool QtAppHost::SetSkinPath(const std::string& folder) {
  return skin_.Load(folder) && skin_.FindWindow(main_ids::IDW_MAIN) && skin_.FindWindow(login_ids::IDD_LOGIN) &&
         skin_.FindWindow(chat_ids::IDW_CHAT) && skin_.FindWindow(request_ids::IDW_ONLINEREQUEST);
}

std::unique_ptr<WidgetSurface> QtAppHost::CreateLoginWindow() {
  const SkinWindowInfo* info = skin_.FindWindow(login_ids::IDD_LOGIN);
  if (!info) return nullptr;
  auto window = std::make_unique<SkinWindow>(skin_, *info);
  window->setWindowIcon(QIcon(":/icons/wrenfoil.png"));
  return window;
}

bool QtAppHost::CreateMainFrame(CWrenfoilApp& app) {
  const SkinWindowInfo* info = skin_.FindWindow(main_ids::IDW_MAIN);
  if (!info) return false;
  mainWindow_ = std::make_unique<SkinWindow>(skin_, *info);
  mainWindow_->setWindowIcon(QIcon(":/icons/wrenfoil.png"));
  // The frame is handed both the window and the poster, so they must exist before it.
  poster_ = std::make_unique<QtGuiPoster>(mainWindow_.get());
  frame_ = std::make_unique<CMainFrame>(CMainFrame::Services{
      *this, *mainWindow_, RealCoreApi(), *poster_, app.stores(), app.login(), userRoot_,
      [this] { return static_cast<unsigned>(random_()); }});
  if (!frame_->OnCreate()) {
    ReleaseMainFrame();
    return false;
  }
  mainWindow_->show();
  return true;
}

// May run more than once (failed start, exit, destructor), since each step accepts an already
// empty member.
void QtAppHost::ReleaseMainFrame() {
  frame_.reset();
  RemoveTrayIcon();
  videoWindow_.reset();
  mainWindow_.reset();
  poster_.reset();
}

SkinWindow* QtAppHost::CreateTabWindow(int skinWindowId) {
  const SkinWindowInfo* info = skin_.FindWindow(skinWindowId);
  QWidget* area = mainWindow_ ? mainWindow_->ControlWidget(main_ids::IDC_STA_TASKWND) : nullptr;
  if (!info || !area) return nullptr;
  // A child of the main window, which owns it.
  auto* window = new SkinWindow(skin_, *info, mainWindow_.get());
  // Centred at the skin's own width: an area at x 10 and 300 wide puts a window 200 wide at 10 +
  // (300 - 200) / 2 = 60.
  const QRect place = area->geometry();
  window->setGeometry(place.x() + (place.width() - window->width()) / 2, place.y(), window->width(),
                      place.height());
  // Tabs other than the call phones one give up that width and fill the whole area.
  if (skinWindowId != IDW_CALLPHONES) window->setGeometry(place);
  window->hide();
  return window;
}

std::unique_ptr<CContactsWnd> QtAppHost::CreateContactsWnd(CMainFrame& frame) {
  SkinWindow* window = CreateTabWindow(IDW_CONTACTS);
  if (!window) return nullptr;
  // The tree fills the skin's placeholder; the window owns it.
  QWidget* place = window->ControlWidget(contacts_ids::IDC_STA_Contacts);
  auto* tree = new SkinTreeView(window);
  tree->setObjectName("ContactsTree");
  // Without the placeholder the tree covers the whole window.
  tree->setGeometry(place ? place->geometry() : window->rect());
  tree->SetSkinScrollBars(skin_.folder());
  tree->show();
  return std::make_unique<CContactsWnd>(frame, window, tree, g_DataDB);
}

std::unique_ptr<CCallPhonesWnd> QtAppHost::CreateCallPhonesWnd(CMainFrame& frame) {
  SkinWindow* window = CreateTabWindow(IDW_CALLPHONES);
  return window ? std::make_unique<CCallPhonesWnd>(frame, window) : nullptr;
}

std::unique_ptr<CHistoryWnd> QtAppHost::CreateHistoryWnd(CMainFrame& frame) {
  SkinWindow* window = CreateTabWindow(IDW_HISTORY);
  return window ? std::make_unique<CHistoryWnd>(frame, window, g_DataDB) : nullptr;
}

// Made on first use and then reused. The host keeps ownership, so the pointer is valid only until
// ReleaseMainFrame.
WidgetSurface* QtAppHost::VideoWindow() {
  if (!videoWindow_) {
    const SkinWindowInfo* info = skin_.FindWindow(IDW_VIDEO);
    if (!info) return nullptr;
    videoWindow_ = std::make_unique<SkinWindow>(skin_, *info);
    videoWindow_->setWindowTitle("Video");
    videoWindow_->hide();
  }
  return videoWindow_.get();
}

std::unique_ptr<WidgetSurface> QtAppHost::CreateDialogWindow(int skinId) {
  const SkinWindowInfo* info = skin_.FindWindow(skinId);
  if (!info) return nullptr;
  auto window = std::make_unique<SkinWindow>(skin_, *info);
  window->setWindowIcon(QIcon(":/icons/wrenfoil.png"));
  // A dialog keeps the size its skin gives it.
  window->setFixedSize(window->size());
  return window;
}

std::unique_ptr<WidgetSurface> QtAppHost::CreatePopupWindow(int skinWindowId) {
  const SkinWindowInfo* info = skin_.FindWindow(skinWindowId);
  if (!info) return nullptr;
  auto window = std::make_unique<SkinWindow>(skin_, *info);
  window->hide();
  return window;
}

void QtAppHost::ShowNotice(const std::string& text) {
  CTaskbarNotifier::Notify(text, kNoticeAppearMs, kNoticeStayMs, kNoticeHideMs);
}

bool QtAppHost::AddTrayIcon() {
  if (tray_) return true;
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
  tray_ = new QSystemTrayIcon(QIcon(":/icons/wrenfoil.png"));
  tray_->setToolTip("Wrenfoil");
  QObject::connect(tray_, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
    // ReleaseMainFrame drops the frame before it deletes the icon, so an activation in between
    // must find nothing to call.
    if (!frame_) return;
    // A double click passes true, a single or context click false; other reasons, such as a middle
    // click, do nothing.
    if (reason == QSystemTrayIcon::DoubleClick) frame_->OnTrayActivated(true);
    else if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) frame_->OnTrayActivated(false);
  });
  tray_->show();
  return true;
}

// On exit both the frame and ReleaseMainFrame may call this; deleting a null pointer does nothing.
void QtAppHost::RemoveTrayIcon() {
  delete tray_;
  tray_ = nullptr;
}

void QtAppHost::OpenUrl(const std::string& url) {
  const QString text = QString::fromStdString(url);
  // A plain path has no scheme, and parsing it as a URL would cut a name such as "#.wav" at the
  // '#'.
  QDesktopServices::openUrl(text.startsWith('/') ? QUrl::fromLocalFile(text) : QUrl(text));
}

void QtAppHost::PlayWaveFile(const std::string& path) { sounds_.play(path); }

// Blocks the GUI thread: no event or task posted to it runs until this returns.
void QtAppHost::PauseMs(int milliseconds) { QThread::msleep(static_cast<unsigned long>(milliseconds)); }

void QtAppHost::Quit() { QCoreApplication::quit(); }
