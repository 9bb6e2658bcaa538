#include "app/shell/wrenfoil_app.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

#include <filesystem>

#include "app/stores/app_globals.h"
#include "app/shell/desktop_entry.h"
#include "app/shell/halv_utility.h"

namespace {

// Every regular file of a folder (databases, their journals, the key file).
void MakeFilesPrivate(const std::filesystem::path& folder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::error_code typeError;
    if (entry.is_regular_file(typeError)) HalvUtility::MakePrivate(entry.path().string());
  }
}

// Every file of a resource folder into a folder on disk, replacing what is there. The
// resource names are percent-encoded ("%23.wav" is "#.wav").
void WriteResourceFolder(const QString& resourceFolder, const std::string& target) {
  QDirIterator files(resourceFolder, QDir::Files);
  while (files.hasNext()) {
    QFile in(files.next());
    const QString name = QUrl::fromPercentEncoding(QFileInfo(in.fileName()).fileName().toUtf8());
    if (name.contains('/') || !in.open(QIODevice::ReadOnly)) continue;
    QSaveFile out(QString::fromStdString(target) + "/" + name);
    if (!out.open(QIODevice::WriteOnly)) continue;
    out.write(in.readAll());
    out.commit();
  }
}

}  // namespace

CWrenfoilApp::CWrenfoilApp(AppHost& host, Paths paths, const Crypto& crypto)
    : host_(host),
      paths_(std::move(paths)),
      stores_(g_DataDB, g_UsersDB, g_Options, g_Account, paths_.userRoot),
      lastLogin_(paths_.settingsFile),
      autoStart_(paths_.autostartEntry),
      login_{paths_.userRoot + "Users", g_UsersDB, g_Account, lastLogin_, autoStart_, crypto,
             paths_.executablePath, [this] { return host_.CreateLoginWindow(); },
             [this](const std::string& url) { host_.OpenLink(url); }} {}

bool CWrenfoilApp::IsAccountComplete(const AccountInfo& account, const Crypto& crypto) {
  if (account.UserName.empty() || account.Password.empty() || account.ProxyServer.empty() || account.ProxyPort < 1)
    return false;
  std::string plain;
  const bool readable = crypto.Decrypt(account.Password, plain) && !plain.empty();
  std::fill(plain.begin(), plain.end(), '\0');
  return readable;
}

bool CWrenfoilApp::InitInstance() {
  Prompter& prompter = host_.prompter();
  exitCode_ = 1;

  // The lock's folder when the user has no private runtime folder.
  HalvUtility::CreatePrivateFolder(paths_.userRoot);
  if (!host_.AcquireSingleInstance()) {
    // The command line is not read: a sip: URL (from any page that opens sip: links) never
    // makes the signed-in copy call an address of the page's choosing.
    prompter.MessageBox(startup_text::kAlreadyRunning, "Wrenfoil", kMbOk);
    exitCode_ = 0;
    return false;
  }

  SecureUserData();
  RegisterSipProtocol();
  ExtractSkinFiles();

  const std::string skinFolder = paths_.userRoot + "Skins/Wrenfoil";
  HalvUtility::CreatePrivateFolder(paths_.userRoot + "Users");
  HalvUtility::CreatePrivateFolder(skinFolder);
  HalvUtility::CreatePrivateFolder(paths_.userRoot + "data");
  if (!g_DataDB.Open(HalvUtility::AnsiToUtf8(stores_.DataDatabasePath()))) {
    prompter.MessageBox(startup_text::kOpenDatabaseFailed, "Wrenfoil", kMbIconInformation);
    return false;
  }
  if (!stores_.EnsureOptionsTable()) {
    prompter.MessageBox(startup_text::kOptionsTableFailed, "Wrenfoil", kMbIconInformation);
    return false;
  }
  if (!host_.SetSkinPath(skinFolder)) {
    prompter.MessageBox(startup_text::kSkinPathFailed, "Wrenfoil", kMbOk);
    return false;
  }

  LoadOptions();
  if (!g_Options.AutoLoginSIPUri.empty()) LoadAutoLoginAccount();

  if (!IsAccountComplete(g_Account, login_.crypto)) {
    g_Account.Clear();
    if (!RunLoginRounds(login_, stores_, prompter)) return false;
  }

  if (!host_.CreateMainFrame(*this)) return false;
  exitCode_ = 0;
  return true;
}

int CWrenfoilApp::ExitInstance() {
  host_.ReleaseMainFrame();
  return exitCode_;
}

void CWrenfoilApp::SecureUserData() {
  // The contacts, the call history and the accounts are nobody else's business: folders
  // made by an earlier version (or by hand) with looser modes are tightened here.
  namespace fs = std::filesystem;
  const fs::path root = paths_.userRoot;
  HalvUtility::MakePrivate(root.string());
  for (const char* folder : {"data", "Users", "Skins", "sound", "RecordFiles"})
    HalvUtility::MakePrivate((root / folder).string());
  MakeFilesPrivate(root / "data");
  std::error_code error;
  for (const auto& account : fs::directory_iterator(root / "Users", error)) {
    std::error_code typeError;
    if (!account.is_directory(typeError)) continue;
    HalvUtility::MakePrivate(account.path().string());
    MakeFilesPrivate(account.path());
  }
  HalvUtility::MakePrivate(paths_.settingsFile);
}

void CWrenfoilApp::RegisterSipProtocol() {
  // Rewritten only when it changes (a moved program updates its command), and never
  // pointing into the data root, which may be a temporary one (WRENFOIL_HOME): the icon
  // goes to the desktop's icon theme under the program's name.
  QFile icon(":/icons/wrenfoil.png");
  if (!paths_.iconFile.empty() && icon.open(QIODevice::ReadOnly)) {
    const QByteArray bytes = icon.readAll();
    DesktopEntry::Write(paths_.iconFile, std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  }
  DesktopEntry::Write(paths_.applicationsFolder + "/wrenfoil-sip.desktop",
                      "[Desktop Entry]\n"
                      "Type=Application\n"
                      "Name=Wrenfoil\n"
                      "Comment=URL:sip Protocol\n"
                      "Exec=" + DesktopEntry::QuoteExecArgument(paths_.executablePath) + " %u\n"
                      "Icon=" + std::string(kIconName) + "\n"
                      "MimeType=x-scheme-handler/sip;\n"
                      "NoDisplay=true\n"
                      "Terminal=false\n");
}

void CWrenfoilApp::ExtractSkinFiles() {
  const std::string skinFolder = paths_.userRoot + "Skins/Wrenfoil";
  HalvUtility::CreatePrivateFolder(skinFolder + "/avatars");
  HalvUtility::CreatePrivateFolder(paths_.userRoot + "sound");
  // Written at every start, replacing whatever the folders held.
  WriteResourceFolder(":/skin", skinFolder);
  WriteResourceFolder(":/icons", skinFolder);
  WriteResourceFolder(":/avatars", skinFolder + "/avatars");
  WriteResourceFolder(":/sound", paths_.userRoot + "sound");
}

void CWrenfoilApp::LoadOptions() {
  // A failed read, like an empty table, leaves the defaults of the options record.
  stores_.LoadOptions();
  optionsLoaded_ = true;
}
