#pragma once
// The History table of Data.db: one row per ended call, keyed by its time key (start time,
// four blanks, duration). Every value is bound, so a number or key holding quotes is
// stored as it stands.
//
// Thread: GUI thread only, like the connection it works on.

#include <string>
#include <vector>

#include "app/stores/halv_sql.h"

struct HistoryRecord {
  std::string timeKey;
  std::string number;
  int callType = 0;  // 1 incoming, 2 outgoing, 3 missed incoming, 4 failed outgoing
};

class HistoryStore {
 public:
  explicit HistoryStore(HalvSQL& db) : db_(db) {}

  // Creates the table when missing; false when it is there already or SQLite fails.
  bool CreateTable();
  // Every row in the table's order, columns found by name without regard to case, a NULL
  // left empty. False when the query fails.
  bool Load(std::vector<HistoryRecord>& records);
  // False when the row could not be stored (a second row with the same key among others).
  bool Insert(const HistoryRecord& record);
  bool Delete(const std::string& timeKey);

 private:
  HalvSQL& db_;
};
