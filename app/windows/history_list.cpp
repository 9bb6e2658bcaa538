/*
 * Keeps the call history in three places at once: the list widget, items_ and the History table.
 * Items_ mirrors the widget row by row, so an index from the widget can be used directly in items_
 * once it is range-checked. The time key held in each item links it to its table row. Menu choices
 * and double clicks both end in OnCommand, which works on the widget's current index.
 */
#include "app/windows/history_list.h"

#include "app/shell/main_frame.h"

using namespace history_ids;

CHistoryList::CHistoryList(CMainFrame& frame, WidgetSurface& surface, HalvSQL& db)
    : frame_(frame), surface_(surface), store_(db) {}

// The file numbers do not follow the call types: type 3 gives Calllog4.bmp and type 4 gives
// Calllog3.bmp.
const char* CHistoryList::IconFor(int callType) {
  switch (callType) {
    case 2: return "Calllog2.bmp";
    case 3: return "Calllog4.bmp";
    case 4: return "Calllog3.bmp";
    default: return "Calllog1.bmp";
  }
}

void CHistoryList::Show(const HistoryRecord& record, bool first) {
  HistoryItemData data{record.number, record.timeKey, IconFor(record.callType)};
  // With three items shown, a new first item goes to index 0 and an appended one to index 3.
  const int index = first ? 0 : static_cast<int>(items_.size());
  // Items_ grows only when the widget took the row at the index asked for; otherwise the two would
  // no longer match.
  if (surface_.InsertItem(IDC_LST_HISTORY, index, data.number, data.timeKey, data.icon) != index) return;
  if (first) items_.insert(items_.begin(), std::move(data));
  else items_.push_back(std::move(data));
}

void CHistoryList::AddRecord(const HistoryRecord& record) {
  // The item carries the key its row was stored under, so deleting it deletes that row and
  // never the one of an earlier call with the same time key.
  HistoryRecord shown = record;
  if (std::optional<std::string> key = store_.Insert(record)) shown.timeKey = std::move(*key);
  Show(shown, true);
}

void CHistoryList::Load() {
  // A load follows every registration: what an earlier one showed goes first.
  DeleteAll(false);
  store_.CreateTable();
  std::vector<HistoryRecord> records;
  store_.Load(records);
  // The last row first; appended from the end, so a long history loads in linear time.
  for (auto it = records.rbegin(); it != records.rend(); ++it) Show(*it, false);
}

void CHistoryList::DeleteAll(bool fromDatabase) {
  std::vector<HistoryItemData> gone;
  // The swap empties items_ at once and keeps the time keys in gone for the row deletions below.
  gone.swap(items_);
  surface_.ClearItems(IDC_LST_HISTORY);
  if (fromDatabase)
    for (const HistoryItemData& data : gone) store_.Delete(data.timeKey);
}

void CHistoryList::DeleteSelected() {
  const int index = surface_.CurrentIndex(IDC_LST_HISTORY);
  if (index < 0 || index >= static_cast<int>(items_.size())) return;
  // Copied, because the erase destroys the item that holds the key.
  const std::string key = items_[index].timeKey;
  items_.erase(items_.begin() + index);
  surface_.RemoveItem(IDC_LST_HISTORY, index);
  store_.Delete(key);
}

void CHistoryList::OnCommand(int command) {
  const int index = surface_.CurrentIndex(IDC_LST_HISTORY);
  // False when nothing is selected; deleting all calls does not need a selection.
  const bool onItem = index >= 0 && index < static_cast<int>(items_.size());
  switch (command) {
    case ID_HISTORY_CALL:
      if (onItem) frame_.CallNumber(items_[index].number);
      break;
    case ID_CONTACT_ADD:
      if (onItem) frame_.AddContactWithNumber(items_[index].number);
      break;
    case ID_HISTORY_DELETE: DeleteSelected(); break;
    case ID_HISTORY_DELETE_ALL: DeleteAll(true); break;
    default: break;
  }
}

void CHistoryList::OnItemMenu(int index) {
  if (index < 0 || index >= static_cast<int>(items_.size())) return;
  OnCommand(surface_.TrackMenu({{ID_HISTORY_CALL, "Call"},
                                {ID_CONTACT_ADD, "Add as Contact"},
                                {ID_HISTORY_DELETE, "Delete"},
                                {ID_HISTORY_DELETE_ALL, "Delete All Calls"}}));
}

void CHistoryList::OnItemActivate(int index) {
  if (index < 0 || index >= static_cast<int>(items_.size())) return;
  // The selection moves first, since OnCommand takes the number from the current index.
  surface_.SetCurrentIndex(IDC_LST_HISTORY, index);
  OnCommand(ID_HISTORY_CALL);
}
