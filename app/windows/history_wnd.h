#pragma once
// The call history window as the main frame sees it. This stand-in keeps the frame's
// side of every call; the history list builds on it.
//
// Thread: GUI thread only.

#include <string>

#include "app/windows/tab_window.h"

class CHistoryWnd : public TabWindow {
 public:
  using TabWindow::TabWindow;

  virtual int AddRecord(const std::string& /*timeKey*/, const std::string& /*number*/, int /*callType*/) { return 0; }
  virtual void LoadHistory() {}
  virtual void DeleteAllRecords(bool /*fromDatabase*/) {}
};
