#pragma once
// The contacts window as the main frame sees it: the operations the frame calls. This
// stand-in keeps the frame's side of every call; the contact list, presence and chat
// windows build on it.
//
// Thread: GUI thread only.

#include <string>

#include <halvero/sip_callback_command.h>

#include "app/windows/tab_window.h"

class CContactsWnd : public TabWindow {
 public:
  using TabWindow::TabWindow;

  // Reads the record, never keeps or frees it.
  virtual void OnCoreEvent(const SIPCallbackCommand& /*record*/) {}
  virtual void DeleteAllContacts() {}
  virtual void DeleteEmptyGroups() {}
  virtual void LoadGroups() {}
  virtual void LoadContacts() {}
  virtual void PublishOffline() {}
  virtual void PublishStatus(const std::string& /*note*/) {}
  virtual void AddContact() {}
  virtual void AddContactWithNumber(const std::string& /*number*/) {}
};
