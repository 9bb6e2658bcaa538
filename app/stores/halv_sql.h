#pragma once
// The application's SQLite connection. Statements are fixed texts with '?' placeholders
// and every value is bound, so no stored text can change what a statement does: the
// statement type accepts only compile-time texts, and one call runs one statement.
//
// Thread: a connection is used from one thread at a time (the GUI thread).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;

// A statement text fixed at compile time (a literal or a constexpr pointer).
class SqlText {
 public:
  consteval SqlText(const char* text) : text_(text) {}
  const char* c_str() const { return text_; }

 private:
  const char* text_;
};

// One bound value: NULL, an integer or a text.
class SqlValue {
 public:
  SqlValue(std::nullptr_t) {}
  SqlValue(int value) : value_(static_cast<std::int64_t>(value)) {}
  SqlValue(std::int64_t value) : value_(value) {}
  SqlValue(std::string value) : value_(std::move(value)) {}
  SqlValue(std::string_view value) : value_(std::string(value)) {}
  SqlValue(const char* value) : value_(std::string(value ? value : "")) {}

  const std::variant<std::monostate, std::int64_t, std::string>& value() const { return value_; }

 private:
  std::variant<std::monostate, std::int64_t, std::string> value_;
};

// Called once per result row: values[i] is null for an SQL NULL. A non-zero result stops
// the statement (which then counts as failed).
using SqlRowHandler = std::function<int(int columnCount, const char* const* values, const char* const* names)>;

// A whole result: the column names and the rows, NULL as an empty optional.
struct SqlTable {
  std::vector<std::string> names;
  std::vector<std::vector<std::optional<std::string>>> rows;
};

class HalvSQL {
 public:
  HalvSQL() = default;
  ~HalvSQL();
  HalvSQL(const HalvSQL&) = delete;
  HalvSQL& operator=(const HalvSQL&) = delete;

  // Closes an open connection first; opens path read-write, creating the file (readable by
  // its owner only, 0600) when it is missing. False for an empty path or when SQLite fails.
  bool Open(const std::string& path);
  // A database someone else made (a backup chosen for import): opened read-only and
  // defensively, so its schema is not trusted (no functions or virtual tables run from it),
  // texts and statements are limited in size, and every statement on it fails once
  // timeLimitMs have passed since the open (a hostile view cannot hold the window). Only
  // a regular file is opened (a named pipe would block). False when it cannot be opened.
  bool OpenUntrusted(const std::string& path, int timeLimitMs);
  // The same for a database image in memory.
  bool OpenUntrustedImage(std::string_view bytes, int timeLimitMs);
  void Close();
  bool IsOpen() const { return db_ != nullptr; }

  // Runs one statement with its values bound in order. False at once when closed;
  // otherwise false with SQLite's message in errorText (when given) on failure.
  bool Exec(SqlText sql, const std::vector<SqlValue>& values = {}, const SqlRowHandler& rowHandler = {},
            std::string* errorText = nullptr);

  // As Exec, collecting every row.
  bool GetTable(SqlText sql, const std::vector<SqlValue>& values, SqlTable& result, std::string* errorText = nullptr);

 private:
  void Harden(int timeLimitMs);
  static int OnProgress(void* self);

  sqlite3* db_ = nullptr;
  std::chrono::steady_clock::time_point deadline_{};
  bool hasDeadline_ = false;
};

// begin immediate ... commit; rolled back when it goes out of scope uncommitted.
class SqlTransaction {
 public:
  explicit SqlTransaction(HalvSQL& db) : db_(db), open_(db.Exec("begin immediate")) {}
  ~SqlTransaction();
  SqlTransaction(const SqlTransaction&) = delete;
  SqlTransaction& operator=(const SqlTransaction&) = delete;

  bool Started() const { return open_; }
  // False when the transaction never began or the commit fails (it is then rolled back).
  bool Commit();

 private:
  HalvSQL& db_;
  bool open_;
};
