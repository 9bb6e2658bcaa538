#pragma once
// The history tab of the main window: the calls of the History table in a list, newest
// first, filled after each registration and emptied at sign-out. A window made without a
// database (the main frame's tests) does nothing.
//
// Thread: GUI thread only.

#include <memory>
#include <string>

#include "app/stores/halv_sql.h"
#include "app/windows/history_list.h"
#include "app/windows/tab_window.h"

class CMainFrame;

class CHistoryWnd : public TabWindow, public WidgetListener {
 public:
  explicit CHistoryWnd(WidgetSurface* surface) : TabWindow(surface) {}
  // surface: the skin window IDW_HISTORY with its list; db: Data.db.
  CHistoryWnd(CMainFrame& frame, WidgetSurface* surface, HalvSQL& db);
  ~CHistoryWnd() override;

  // Stores the call and shows it first. Always 0.
  virtual int AddRecord(const std::string& timeKey, const std::string& number, int callType);
  virtual void LoadHistory();
  virtual void DeleteAllRecords(bool fromDatabase);

  CHistoryList* list() const { return list_.get(); }

  // WidgetListener
  void OnItemMenu(int controlId, int index) override;
  void OnItemActivate(int controlId, int index) override;

 private:
  std::unique_ptr<CHistoryList> list_;
};
