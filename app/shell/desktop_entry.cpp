#include "app/shell/desktop_entry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstdlib>

namespace {

std::string XdgFolder(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value && *value == '/') return value;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/" + fallback;
}

}  // namespace

std::string DesktopEntry::QuoteExecArgument(const std::string& path) {
  // Inside quotes the Exec rules escape " ` $ \ with a backslash; the value rules then
  // double every backslash once more, and a literal % is written %%.
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
    if (c == '\\') quoted += "\\\\\\";
    if (c == '%') quoted += '%';
    if (c == '\n' || c == '\r') continue;
    quoted += c;
  }
  return quoted + "\"";
}

bool DesktopEntry::Write(const std::string& path, const std::string& contents) {
  const QString file = QString::fromStdString(path);
  // Unchanged files are left alone: the desktop watches these folders and rereads what
  // changes.
  QFile existing(file);
  if (existing.size() == static_cast<qint64>(contents.size()) && existing.open(QIODevice::ReadOnly) &&
      existing.readAll() == QByteArray::fromRawData(contents.data(), static_cast<qsizetype>(contents.size())))
    return true;
  existing.close();
  if (!QDir().mkpath(QFileInfo(file).absolutePath())) return false;
  QSaveFile out(file);
  if (!out.open(QIODevice::WriteOnly)) return false;
  if (out.write(contents.data(), static_cast<qint64>(contents.size())) != static_cast<qint64>(contents.size()))
    return false;
  return out.commit();
}

std::string DesktopEntry::ApplicationsFolder() { return XdgFolder("XDG_DATA_HOME", ".local/share") + "/applications"; }

std::string DesktopEntry::IconFile(const std::string& name) {
  return XdgFolder("XDG_DATA_HOME", ".local/share") + "/icons/hicolor/64x64/apps/" + name + ".png";
}

std::string DesktopEntry::AutostartFolder() { return XdgFolder("XDG_CONFIG_HOME", ".config") + "/autostart"; }
