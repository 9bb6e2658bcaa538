/*
 * Passes the tab's calls and its list widget's events on to a CHistoryList. That list exists only
 * when a surface was given, so without one the forwarding does nothing.
 */
#include "app/windows/history_wnd.h"

using namespace history_ids;

CHistoryWnd::CHistoryWnd(CMainFrame& frame, WidgetSurface* surface, HalvSQL& db) : TabWindow(surface) {
  if (!surface) return;
  list_ = std::make_unique<CHistoryList>(frame, *surface, db);
  surface->SetListener(this);
}

CHistoryWnd::~CHistoryWnd() {
  // The surface can outlive this object, so its callbacks are cut off before list_ goes.
  if (list_ && surface()) surface()->SetListener(nullptr);
}

int CHistoryWnd::AddRecord(const std::string& timeKey, const std::string& number, int callType) {
  if (list_) list_->AddRecord({timeKey, number, callType});
  return 0;
}

void CHistoryWnd::LoadHistory() {
  if (list_) list_->Load();
}

void CHistoryWnd::DeleteAllRecords(bool fromDatabase) {
  if (list_) list_->DeleteAll(fromDatabase);
}

void CHistoryWnd::OnItemMenu(int controlId, int index) {
  if (list_ && controlId == IDC_LST_HISTORY) list_->OnItemMenu(index);
}

void CHistoryWnd::OnItemActivate(int controlId, int index) {
  if (list_ && controlId == IDC_LST_HISTORY) list_->OnItemActivate(index);
}
