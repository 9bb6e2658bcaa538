/*
 * Keeps ended calls in the History table through bound statements on a shared connection. Load
 * turns rows into records by column name, while Insert tries longer and longer keys until one is
 * free. The key Insert returns, not the one passed in, identifies the row for Delete.
 */
#include "app/stores/history_store.h"

#include <cstdlib>
#include <strings.h>

bool HistoryStore::CreateTable() {
  return db_.Exec("create table History(History nvarchar(1024) primary key, Number char(128), CallType integer)");
}

bool HistoryStore::Load(std::vector<HistoryRecord>& records) {
  return db_.Exec("select * from History", {}, [&records](int count, const char* const* values, const char* const* names) {
    HistoryRecord record;
    for (int i = 0; i < count; ++i) {
      // A skipped NULL leaves the record's default, so a missing call type stays 0.
      if (!names[i] || !values[i]) continue;
      if (strcasecmp(names[i], "History") == 0) record.timeKey = values[i];
      else if (strcasecmp(names[i], "Number") == 0) record.number = values[i];
      else if (strcasecmp(names[i], "CallType") == 0) record.callType = std::atoi(values[i]);
    }
    records.push_back(std::move(record));
    return 0;
  });
}

std::optional<std::string> HistoryStore::Insert(const HistoryRecord& record) {
  // A plain insert of a taken key fails on the primary key and the call is lost; a
  // replace would drop the earlier call instead. Trailing blanks keep the stored format.
  std::string key = record.timeKey;
  for (int attempt = 0; attempt < kMaxSharedKey; ++attempt, key += ' ') {
    bool stored = false;
    // Test and insert are one statement, and "returning" yields a row only if something was
    // inserted. Success without a row therefore means the key is taken: with "K" and "K " present,
    // the third attempt stores "K" plus two blanks.
    const bool ok = db_.Exec(
        "insert into History(History, Number, CallType) select ?, ?, ? "
        "where not exists (select 1 from History where History = ?1) returning History",
        {key, record.number, record.callType}, [&stored](int, const char* const*, const char* const*) {
          stored = true;
          return 0;
        });
    if (!ok) return std::nullopt;
    if (stored) return key;
  }
  return std::nullopt;
}

bool HistoryStore::Delete(const std::string& timeKey) {
  // Also true when no row has this key.
  return db_.Exec("delete from History where History = ?", {timeKey});
}
