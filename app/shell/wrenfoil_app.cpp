#include "app/shell/wrenfoil_app.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

#include <filesystem>

#include "app/shell/app_globals.h"
#include "app/shell/desktop_entry.h"
#include "app/shell/halv_utility.h"

namespace {

void MakeFolder(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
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

bool CWrenfoilApp::InitInstance(const std::vector<std::string>& arguments) {
  Prompter& prompter = host_.prompter();
  exitCode_ = 1;

  MakeFolder(paths_.userRoot);
  if (!host_.AcquireSingleInstance()) {
    // A sip: URL goes to the running copy, which dials it; a plain second start says so.
    std::string url;
    for (const std::string& argument : arguments)
      if (HalvUtility::CompareNoCase(argument.substr(0, 4), "sip:") == 0) url = argument;
    if (url.empty() || !host_.HandToRunningCopy(url)) prompter.MessageBox(startup_text::kAlreadyRunning, "Wrenfoil", kMbOk);
    exitCode_ = 0;
    return false;
  }

  RegisterSipProtocol();
  ExtractSkinFiles();

  const std::string skinFolder = paths_.userRoot + "Skins/Wrenfoil";
  MakeFolder(paths_.userRoot + "Users");
  MakeFolder(skinFolder);
  MakeFolder(paths_.userRoot + "data");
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

void CWrenfoilApp::RegisterSipProtocol() {
  // Written at every start, so a moved program updates its command and icon.
  DesktopEntry::Write(paths_.applicationsFolder + "/wrenfoil-sip.desktop",
                      "[Desktop Entry]\n"
                      "Type=Application\n"
                      "Name=Wrenfoil\n"
                      "Comment=URL:sip Protocol\n"
                      "Exec=" + DesktopEntry::QuoteExecArgument(paths_.executablePath) + " %u\n"
                      "Icon=" + paths_.userRoot + "Skins/Wrenfoil/wrenfoil.png\n"
                      "MimeType=x-scheme-handler/sip;\n"
                      "NoDisplay=true\n"
                      "Terminal=false\n");
}

void CWrenfoilApp::ExtractSkinFiles() {
  const std::string skinFolder = paths_.userRoot + "Skins/Wrenfoil";
  MakeFolder(skinFolder + "/avatars");
  MakeFolder(paths_.userRoot + "sound");
  // Written at every start, replacing whatever the folders held.
  WriteResourceFolder(":/skin", skinFolder);
  WriteResourceFolder(":/icons", skinFolder);
  WriteResourceFolder(":/sound", paths_.userRoot + "sound");
}

void CWrenfoilApp::LoadOptions() {
  // A failed read, like an empty table, leaves the defaults of the options record.
  stores_.LoadOptions();
  optionsLoaded_ = true;
}
