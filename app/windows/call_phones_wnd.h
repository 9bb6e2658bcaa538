#pragma once
// The call window as the main frame sees it, with what the shell needs of it now: the
// registration outcome (events 1 and 2) and the rows of the five lines, which the engine
// binding writes its progress texts into. Calls themselves build on this.
//
// Thread: GUI thread only.

#include <array>
#include <string>

#include <halvero/sip_callback_command.h>

#include "app/windows/tab_window.h"

class CMainFrame;

class CCallPhonesWnd : public TabWindow {
 public:
  static constexpr int kLines = 5;
  static constexpr int kRows = 3;

  CCallPhonesWnd(CMainFrame& frame, WidgetSurface* surface);

  // Reads the record, never keeps or frees it.
  virtual void OnCoreEvent(const SIPCallbackCommand& record);

  // Row texts (row 1 to 3) of one line (1 to 5), or of every line; the displayed line's
  // rows are shown.
  virtual void SetLineText(int line, int row, const std::string& text);
  virtual void SetAllLinesText(const std::string& text, int row);
  const std::string& LineText(int line, int row) const;

  virtual void HangUpAllLines() {}
  virtual bool CallNumber(const std::string& number);
  virtual void DialEnteredNumber() {}
  // A key typed while the call tab is shown; true when the dial pad took it.
  virtual bool OnDialPadKey(const std::string& /*key*/) { return false; }
  virtual void OnBtnDial() {}
  virtual void OnBtnHangUp() {}
  virtual bool SendVideo(bool /*on*/) { return false; }
  virtual void StartLocalVideo() {}
  virtual void StopLocalVideo() {}
  virtual void ViewLocalVideo(bool /*on*/) {}

 private:
  CMainFrame& frame_;
  int currentLine_ = 1;
  std::array<std::array<std::string, kRows>, kLines> rows_;
};
