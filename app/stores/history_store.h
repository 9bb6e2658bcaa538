#pragma once
// The History table of Data.db: one row per ended call, keyed by its time key (start time,
// four blanks, duration). Every value is bound, so a number or key holding quotes is
// stored as it stands. Two calls can share a time key (the same start second and
// duration, as a quick call-back after a short call has); the later one is stored under
// the key with blanks appended, so neither is lost, every reader still finds the start
// time and duration at the front, and the list shows both alike.
//
// Thread: GUI thread only, like the connection it works on.

#include <optional>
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
  // Stores the row under record.timeKey, or under that key with the fewest blanks
  // appended that no row holds yet; the key it was stored under, which its Delete takes.
  // Empty when SQLite fails or kMaxSharedKey rows hold the key already.
  std::optional<std::string> Insert(const HistoryRecord& record);
  bool Delete(const std::string& timeKey);

 private:
  // Calls of one time key that are stored apart; more share a second only in a flood.
  static constexpr int kMaxSharedKey = 64;

  HalvSQL& db_;
};
