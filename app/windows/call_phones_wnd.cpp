#include "app/windows/call_phones_wnd.h"

#include "app/shell/app_globals.h"
#include "app/shell/event_record.h"
#include "app/shell/main_frame.h"

namespace {
constexpr int kRowControls[CCallPhonesWnd::kRows] = {1046, 1047, 1048};  // IDC_STA_LINE1..3
}

CCallPhonesWnd::CCallPhonesWnd(CMainFrame& frame, WidgetSurface* surface) : TabWindow(surface), frame_(frame) {}

void CCallPhonesWnd::OnCoreEvent(const SIPCallbackCommand& record) {
  switch (event_record::getEventType(record)) {
    case SIP_EVENT_REGISTER_SUCCESS:
      if (frame_.IsRegistered()) return;
      frame_.SetRegistered(true);
      frame_.SetStatusText(g_Account.UserName);
      SetAllLinesText("", 1);
      SetAllLinesText("Logged in", 2);
      SetAllLinesText("Call timer: 00:00:00", 3);
      frame_.LoadAccountData();
      break;
    case SIP_EVENT_REGISTER_FAILURE: {
      frame_.SetRegistered(false);
      frame_.SetStatusText(g_Account.UserName + ": (Login failed)");
      char statusText[SIPCallbackCommand::kTextSize] = {};
      event_record::getStatusText(record, statusText, sizeof statusText);
      SetAllLinesText("", 1);
      SetAllLinesText("Register error: " + std::to_string(event_record::getStatusCode(record)) + " - " + statusText, 2);
      break;
    }
    default:
      break;
  }
}

void CCallPhonesWnd::SetLineText(int line, int row, const std::string& text) {
  if (line < 1 || line > kLines || row < 1 || row > kRows) return;
  rows_[line - 1][row - 1] = text;
  if (line == currentLine_ && surface()) surface()->SetText(kRowControls[row - 1], text);
}

void CCallPhonesWnd::SetAllLinesText(const std::string& text, int row) {
  for (int line = 1; line <= kLines; ++line) SetLineText(line, row, text);
}

const std::string& CCallPhonesWnd::LineText(int line, int row) const {
  static const std::string kNone;
  if (line < 1 || line > kLines || row < 1 || row > kRows) return kNone;
  return rows_[line - 1][row - 1];
}

bool CCallPhonesWnd::CallNumber(const std::string& number) {
  if (!frame_.IsRegistered() || number.empty()) return false;
  frame_.ShowTab(1);
  const bool placed = frame_.Api().call(frame_.CoreHandle(), number.c_str(), true) > 0;
  SetLineText(currentLine_, 1, number);
  SetLineText(currentLine_, 2, placed ? "Calling..." : "Call failed.");
  return placed;
}
