#pragma once
// What the main frame needs from the desktop around it: its child windows, the tray icon,
// the shell, sound and the login dialog's window. The program's host builds them with Qt;
// tests give a fake.
//
// Thread: GUI thread only.

#include <memory>
#include <string>

#include "platform/gui/widget_surface.h"

class CMainFrame;
class CContactsWnd;
class CCallPhonesWnd;
class CHistoryWnd;

class FrameHost {
 public:
  virtual ~FrameHost() = default;

  // The tab windows, placed at the frame's task area; null when one cannot be created.
  virtual std::unique_ptr<CContactsWnd> CreateContactsWnd(CMainFrame& frame) = 0;
  virtual std::unique_ptr<CCallPhonesWnd> CreateCallPhonesWnd(CMainFrame& frame) = 0;
  virtual std::unique_ptr<CHistoryWnd> CreateHistoryWnd(CMainFrame& frame) = 0;
  // The top-level video window's surface (owned by the host), created hidden on first
  // use; null when it cannot be made.
  virtual WidgetSurface* VideoWindow() = 0;
  // A new modal dialog window built from the skin window skinId (the dialog's resource
  // id); null when the skin has no such window.
  virtual std::unique_ptr<WidgetSurface> CreateDialogWindow(int skinId) = 0;
  // A new hidden top-level window of the skin: the chat and request windows are never
  // null (the program refuses a skin without them).
  virtual std::unique_ptr<WidgetSurface> CreatePopupWindow(int skinWindowId) = 0;
  // A pop-up notice that slides out at the screen's edge, stays a while and goes by
  // itself; the host may drop it when many are showing already.
  virtual void ShowNotice(const std::string& /*text*/) {}

  // The tray icon; false when the desktop has no tray (closing then minimises).
  virtual bool AddTrayIcon() = 0;
  virtual void RemoveTrayIcon() = 0;

  // A URL, or an absolute file path, opened with the desktop's handler.
  virtual void OpenUrl(const std::string& url) = 0;
  virtual void PlayWaveFile(const std::string& path) = 0;
  virtual void PauseMs(int milliseconds) = 0;
  // Ends the program's event loop once the frame has closed.
  virtual void Quit() = 0;
};
