// SQLiteStatement: one prepared SQLite statement of a Mediora store (MMSQLite3DB makes
// them), the only way the stores run SQL.
//
// Values reach a statement only through bindings (by position, from 1): text, 64-bit
// integer, double, blob or null; no value is ever pasted into SQL text. step() runs the
// statement one row at a time; the column reads give the current row's values (columns
// from 0).
//
// Ownership: the statement owns its handle and finalises it when destroyed. It may
// outlive its store: the connection then closes when its last statement goes.
// Thread safety: the thread that owns the store.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace ads::mediora {

class SQLiteStatement {
 public:
  enum class Step { Row, Done, Error };

  SQLiteStatement(SQLiteStatement&&) noexcept = default;
  SQLiteStatement& operator=(SQLiteStatement&&) noexcept = default;

  // Bindings by position (the first "?" is 1). False when SQLite refuses (a position out
  // of range, no memory).
  bool bindText(int position, std::string_view text);
  bool bindInt64(int position, std::int64_t value);
  bool bindDouble(int position, double value);
  bool bindBlob(int position, std::span<const std::uint8_t> bytes);
  bool bindNull(int position);

  // The next row (Row), the end (Done) or a failure (Error; the store's errorMessage()
  // says why).
  [[nodiscard]] Step step();
  // Steps to the end, for statements that return no rows. True when it got there.
  [[nodiscard]] bool execute();
  // Makes the statement ready to run again, its bindings cleared.
  void reset();

  int columnCount() const;
  std::string columnName(int column) const;
  // The text of a column; nothing for NULL.
  std::optional<std::string> columnText(int column) const;
  std::int64_t columnInt64(int column) const;
  double columnDouble(int column) const;
  platform::Data columnBlob(int column) const;
  bool columnIsNull(int column) const;

 private:
  friend class MMSQLite3DB;
  struct Finalizer {
    void operator()(sqlite3_stmt* statement) const;
  };
  explicit SQLiteStatement(sqlite3_stmt* statement) : statement_(statement) {}

  std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
};

// Binds values to a statement in order, from position 1, and remembers whether every
// binding took.
class SQLiteBinder {
 public:
  explicit SQLiteBinder(SQLiteStatement& statement) : statement_(statement) {}
  SQLiteBinder& text(std::string_view value) {
    ok_ = statement_.bindText(++position_, value) && ok_;
    return *this;
  }
  // A missing text is stored as `whenMissing` ("(null)", as the tracking store files have
  // it, unless the store says otherwise).
  SQLiteBinder& optionalText(const std::optional<std::string>& value,
                             std::string_view whenMissing = "(null)") {
    return text(value ? std::string_view(*value) : whenMissing);
  }
  SQLiteBinder& integer(std::int64_t value) {
    ok_ = statement_.bindInt64(++position_, value) && ok_;
    return *this;
  }
  SQLiteBinder& real(double value) {
    ok_ = statement_.bindDouble(++position_, value) && ok_;
    return *this;
  }
  SQLiteBinder& blob(std::span<const std::uint8_t> bytes) {
    ok_ = statement_.bindBlob(++position_, bytes) && ok_;
    return *this;
  }
  SQLiteBinder& null() {
    ok_ = statement_.bindNull(++position_) && ok_;
    return *this;
  }
  bool ok() const { return ok_; }

 private:
  SQLiteStatement& statement_;
  int position_ = 0;
  bool ok_ = true;
};

}  // namespace ads::mediora
