#include "app/stores/halv_sql.h"

#include <sqlite3.h>

#include <memory>

#include "app/shell/halv_utility.h"

namespace {

using Statement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

bool OnlyBlanksOrSemicolons(const char* tail) {
  for (; tail && *tail; ++tail) {
    if (*tail != ' ' && *tail != '\t' && *tail != '\r' && *tail != '\n' && *tail != ';') return false;
  }
  return true;
}

bool Bind(sqlite3_stmt* statement, const std::vector<SqlValue>& values) {
  if (static_cast<int>(values.size()) != sqlite3_bind_parameter_count(statement)) return false;
  int index = 1;
  for (const SqlValue& value : values) {
    int rc = SQLITE_OK;
    if (const auto* number = std::get_if<std::int64_t>(&value.value())) {
      rc = sqlite3_bind_int64(statement, index, *number);
    } else if (const auto* text = std::get_if<std::string>(&value.value())) {
      rc = sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
    } else {
      rc = sqlite3_bind_null(statement, index);
    }
    if (rc != SQLITE_OK) return false;
    ++index;
  }
  return true;
}

void SetError(std::string* errorText, const char* message) {
  if (errorText) *errorText = message ? message : "";
}

}  // namespace

HalvSQL::~HalvSQL() { Close(); }

bool HalvSQL::Open(const std::string& path) {
  if (path.empty()) return false;
  Close();
  // A new database holds contacts, history or accounts: it is made readable by its owner
  // only before SQLite writes anything (SQLite gives its journals the same mode).
  if (path.front() != ':' && path.rfind("file:", 0) != 0 && !HalvUtility::CreatePrivateFile(path)) return false;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  db_ = db;
  return true;
}

void HalvSQL::Close() {
  if (db_) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

bool HalvSQL::Exec(SqlText sql, const std::vector<SqlValue>& values, const SqlRowHandler& rowHandler,
                   std::string* errorText) {
  if (!db_ || !sql.c_str() || !*sql.c_str()) return false;
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &raw, &tail) != SQLITE_OK) {
    SetError(errorText, sqlite3_errmsg(db_));
    return false;
  }
  Statement statement(raw, sqlite3_finalize);
  if (!statement || !OnlyBlanksOrSemicolons(tail)) {
    SetError(errorText, "one statement expected");
    return false;
  }
  if (!Bind(statement.get(), values)) {
    SetError(errorText, "bound values do not match the statement");
    return false;
  }
  const int columns = sqlite3_column_count(statement.get());
  std::vector<const char*> names(static_cast<std::size_t>(columns));
  std::vector<const char*> row(static_cast<std::size_t>(columns));
  for (int i = 0; i < columns; ++i) names[i] = sqlite3_column_name(statement.get(), i);
  for (;;) {
    const int rc = sqlite3_step(statement.get());
    if (rc == SQLITE_DONE) return true;
    if (rc != SQLITE_ROW) {
      SetError(errorText, sqlite3_errmsg(db_));
      return false;
    }
    if (!rowHandler) continue;
    for (int i = 0; i < columns; ++i) {
      row[i] = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), i));
    }
    if (rowHandler(columns, row.data(), names.data()) != 0) {
      SetError(errorText, "query aborted");
      return false;
    }
  }
}

bool HalvSQL::GetTable(SqlText sql, const std::vector<SqlValue>& values, SqlTable& result, std::string* errorText) {
  SqlTable table;
  const bool ok = Exec(
      sql, values,
      [&table](int columns, const char* const* row, const char* const* names) {
        if (table.names.empty()) table.names.assign(names, names + columns);
        auto& out = table.rows.emplace_back();
        for (int i = 0; i < columns; ++i) {
          out.push_back(row[i] ? std::optional<std::string>(row[i]) : std::nullopt);
        }
        return 0;
      },
      errorText);
  if (ok) result = std::move(table);
  return ok;
}

SqlTransaction::~SqlTransaction() {
  if (open_) db_.Exec("rollback");
}

bool SqlTransaction::Commit() {
  if (!open_) return false;
  if (!db_.Exec("commit")) return false;  // the destructor rolls back
  open_ = false;
  return true;
}
