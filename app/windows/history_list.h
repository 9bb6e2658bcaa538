#pragma once
// The call history list: one two-line item per call (number over time key, an icon by call
// type), newest first, kept in step with the History table; its item menu calls the number
// again, adds it as a contact, or deletes one entry or all of them.
//
// Thread: GUI thread only.

#include <string>
#include <vector>

#include "app/stores/history_store.h"
#include "platform/gui/widget_surface.h"

class CMainFrame;

namespace history_ids {
constexpr int IDW_HISTORY = 1050;
constexpr int IDC_LST_HISTORY = 1051;
constexpr int ID_HISTORY_DELETE = 32790;
constexpr int ID_HISTORY_DELETE_ALL = 32792;
constexpr int ID_HISTORY_CALL = 32803;
constexpr int ID_CONTACT_ADD = 32813;
}  // namespace history_ids

// What an item carries, index for index with the list's items.
struct HistoryItemData {
  std::string number;
  std::string timeKey;
  std::string icon;  // the icon's skin file
};

class CHistoryList {
 public:
  // surface: the history window's, holding the list IDC_LST_HISTORY; db: Data.db.
  CHistoryList(CMainFrame& frame, WidgetSurface& surface, HalvSQL& db);

  // The icon's skin file of a call type; an unknown type has the incoming call's.
  static const char* IconFor(int callType);

  // Stores the row and shows the call first, with the key it was stored under (a second
  // call of the same time key gets blanks appended). A row that SQLite cannot store is
  // still shown until the next load.
  void AddRecord(const HistoryRecord& record);
  // Empties the list, creates the table when missing and shows every row, the last row
  // first; nothing is written.
  void Load();
  // Every item goes; with fromDatabase each item's row too.
  void DeleteAll(bool fromDatabase);

  // The item menu's commands, on the selected item.
  void OnCommand(int command);
  // A right click: on an item, the item menu; outside every item nothing.
  void OnItemMenu(int index);
  // A double click calls the item's number.
  void OnItemActivate(int index);

  const std::vector<HistoryItemData>& items() const { return items_; }

 private:
  // At the top, or appended at the end.
  void Show(const HistoryRecord& record, bool first);
  void DeleteSelected();

  CMainFrame& frame_;
  WidgetSurface& surface_;
  HistoryStore store_;
  std::vector<HistoryItemData> items_;
};
