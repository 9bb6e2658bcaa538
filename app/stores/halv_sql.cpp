/*
 * Opens an SQLite connection, plain or hardened, and runs bound statements on it. Control passes
 * through Exec: it prepares the text, checks that it is a single statement, binds the values, then
 * steps and hands each row to the caller's handler. GetTable is a handler that copies rows, and
 * SqlTransaction brackets several Exec calls with begin and commit. The open methods set the
 * shared handle and Harden adds limits and a deadline to it, so Harden must follow the assignment
 * of the handle.
 */
#include "app/stores/halv_sql.h"

#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "app/shell/halv_utility.h"

namespace {

using Statement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

// SQLite compiles the first statement and points tail at what follows it. "; \n" passes, while a
// second statement or even a trailing comment does not.
bool OnlyBlanksOrSemicolons(const char* tail) {
  for (; tail && *tail; ++tail) {
    if (*tail != ' ' && *tail != '\t' && *tail != '\r' && *tail != '\n' && *tail != ';') return false;
  }
  return true;
}

// The count compared is the highest parameter number, so a reused ?1 asks for no further value:
// three '?' and one ?1 take three values. A mismatch fails here, since SQLite would otherwise run
// unbound parameters as NULL.
bool Bind(sqlite3_stmt* statement, const std::vector<SqlValue>& values) {
  if (static_cast<int>(values.size()) != sqlite3_bind_parameter_count(statement)) return false;
  int index = 1;
  for (const SqlValue& value : values) {
    int rc = SQLITE_OK;
    if (const auto* number = std::get_if<std::int64_t>(&value.value())) {
      rc = sqlite3_bind_int64(statement, index, *number);
    } else if (const auto* text = std::get_if<std::string>(&value.value())) {
      // SQLITE_TRANSIENT makes SQLite copy the text, so the statement does not depend on how long
      // the caller's values live.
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
  // An empty path was refused above and leaves the current connection open; any later failure
  // leaves this object closed.
  Close();
  // A new database holds contacts, history or accounts: it is made readable by its owner
  // only before SQLite writes anything (SQLite gives its journals the same mode).
  if (path.front() != ':' && path.rfind("file:", 0) != 0 && !HalvUtility::CreatePrivateFile(path)) return false;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually returns a handle even when opening fails, and it must be closed to free it;
    // closing null does nothing.
    sqlite3_close(db);
    return false;
  }
  db_ = db;
  return true;
}

bool HalvSQL::OpenUntrusted(const std::string& path, int timeLimitMs) {
  Close();
  std::error_code error;
  if (path.empty() || !std::filesystem::is_regular_file(path, error)) return false;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  db_ = db;
  Harden(timeLimitMs);
  return true;
}

bool HalvSQL::OpenUntrustedImage(std::string_view bytes, int timeLimitMs) {
  Close();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  // Asking SQLite for 0 bytes returns null, which would look like exhausted memory, so an empty
  // image still gets one byte. The buffer must come from SQLite's allocator because FREEONCLOSE
  // makes SQLite free it.
  auto* image = static_cast<unsigned char*>(sqlite3_malloc64(bytes.size() ? bytes.size() : 1));
  if (!image) {
    sqlite3_close(db);
    return false;
  }
  if (!bytes.empty()) std::memcpy(image, bytes.data(), bytes.size());
  // SQLite owns the image from here, even when it refuses it.
  if (sqlite3_deserialize(db, "main", image, static_cast<sqlite3_int64>(bytes.size()),
                          static_cast<sqlite3_int64>(bytes.size()),
                          SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  db_ = db;
  Harden(timeLimitMs);
  return true;
}

// These settings belong to the connection, not the object, so each hardened open applies them
// anew. Exceeding a limit makes the statement fail with an ordinary SQLite error, which Exec
// reports.
void HalvSQL::Harden(int timeLimitMs) {
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  // Far above any contact's texts, far below what could exhaust memory.
  sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, 1 << 20);
  sqlite3_limit(db_, SQLITE_LIMIT_SQL_LENGTH, 100000);
  sqlite3_limit(db_, SQLITE_LIMIT_COLUMN, 100);
  sqlite3_limit(db_, SQLITE_LIMIT_EXPR_DEPTH, 100);
  sqlite3_limit(db_, SQLITE_LIMIT_COMPOUND_SELECT, 10);
  sqlite3_limit(db_, SQLITE_LIMIT_VDBE_OP, 25000);
  sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_limit(db_, SQLITE_LIMIT_TRIGGER_DEPTH, 1);
  // The deadline counts from the open and is shared by all statements: with 2000 ms, one started
  // after 1900 ms has 100 ms left.
  deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeLimitMs);
  hasDeadline_ = true;
  // SQLite calls back about every 1000 virtual machine steps and keeps this pointer, so the object
  // must stay in place while the connection is open; copying it is deleted.
  sqlite3_progress_handler(db_, 1000, &HalvSQL::OnProgress, this);
}

// A result of 1 interrupts the running statement, and Exec then sees an error code instead of a
// row.
int HalvSQL::OnProgress(void* self) {
  const auto* db = static_cast<const HalvSQL*>(self);
  return db->hasDeadline_ && std::chrono::steady_clock::now() >= db->deadline_ ? 1 : 0;
}

void HalvSQL::Close() {
  if (db_) {
    // If a statement is still unfinalized, this form lets SQLite put off freeing the connection
    // until that statement is gone.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
  hasDeadline_ = false;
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
  // A text of blanks or comments prepares without error but yields a null statement, which is
  // caught here.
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
    // Rows nobody wants are still stepped over, so the statement runs to its end and late errors
    // are seen.
    if (!rowHandler) continue;
    // The text pointers last only until the next step, so a handler must copy whatever it keeps.
    for (int i = 0; i < columns; ++i) {
      row[i] = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), i));
    }
    if (rowHandler(columns, row.data(), names.data()) != 0) {
      SetError(errorText, "query aborted");
      return false;
    }
  }
}

// Rows are gathered in a local table, so result keeps its old content on failure. Names are taken
// from the first row: a query without rows succeeds with names empty too.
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
  // When begin failed, for instance inside another transaction, open_ is false and the outer
  // transaction is not rolled back from here.
  if (open_) db_.Exec("rollback");
}

bool SqlTransaction::Commit() {
  if (!open_) return false;
  if (!db_.Exec("commit")) return false;  // the destructor rolls back
  open_ = false;
  return true;
}
