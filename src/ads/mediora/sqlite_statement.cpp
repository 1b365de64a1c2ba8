/*
 * Wraps the SQLite C calls for one prepared statement: each bind answers whether SQLite returned
 * SQLITE_OK, step folds the result codes into Row, Done or Error, and each column read copies its
 * value out, since SQLite's own pointers stop being valid after the next step, reset or type
 * conversion.
 */
#include "ads/mediora/sqlite_statement.h"

#include <sqlite3.h>

#include <climits>

#include "ads/mediora/mm_sqlite3_db.h"

namespace ads::mediora {

void SQLiteStatement::Finalizer::operator()(sqlite3_stmt* statement) const {
  sqlite3_finalize(statement);
}

bool SQLiteStatement::bindText(int position, std::string_view text) {
  // An explicit length with SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not end
  // in a NUL nor outlive the call.
  return sqlite3_bind_text64(statement_.get(), position, text.data(), text.size(), SQLITE_TRANSIENT,
                             SQLITE_UTF8) == SQLITE_OK;
}

bool SQLiteStatement::bindInt64(int position, std::int64_t value) {
  return sqlite3_bind_int64(statement_.get(), position, value) == SQLITE_OK;
}

bool SQLiteStatement::bindDouble(int position, double value) {
  return sqlite3_bind_double(statement_.get(), position, value) == SQLITE_OK;
}

bool SQLiteStatement::bindBlob(int position, std::span<const std::uint8_t> bytes) {
  // A zero-length blob is bound as an empty blob, not NULL (a null pointer would be NULL).
  static const std::uint8_t kEmpty = 0;
  return sqlite3_bind_blob64(statement_.get(), position, bytes.empty() ? &kEmpty : bytes.data(),
                             bytes.size(), SQLITE_TRANSIENT) == SQLITE_OK;
}

bool SQLiteStatement::bindNull(int position) {
  return sqlite3_bind_null(statement_.get(), position) == SQLITE_OK;
}

SQLiteStatement::Step SQLiteStatement::step() {
  // Every code other than a row or the end, a busy database included, becomes Error.
  switch (sqlite3_step(statement_.get())) {
    case SQLITE_ROW:
      return Step::Row;
    case SQLITE_DONE:
      return Step::Done;
    default:
      return Step::Error;
  }
}

bool SQLiteStatement::execute() {
  Step result;
  while ((result = step()) == Step::Row) {
  }
  return result == Step::Done;
}

void SQLiteStatement::reset() {
  // sqlite3_reset leaves bindings in place, so they are cleared as well and every parameter reads
  // as NULL until bound again.
  sqlite3_reset(statement_.get());
  sqlite3_clear_bindings(statement_.get());
}

int SQLiteStatement::columnCount() const {
  return sqlite3_column_count(statement_.get());
}

std::string SQLiteStatement::columnName(int column) const {
  const char* name = sqlite3_column_name(statement_.get(), column);
  return name ? name : "";
}

std::optional<std::string> SQLiteStatement::columnText(int column) const {
  const auto* text = sqlite3_column_text(statement_.get(), column);
  if (!text) return std::nullopt;
  // The byte count is taken after the text, so it measures the text form that call produced.
  const int length = sqlite3_column_bytes(statement_.get(), column);
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

std::int64_t SQLiteStatement::columnInt64(int column) const {
  return sqlite3_column_int64(statement_.get(), column);
}

double SQLiteStatement::columnDouble(int column) const {
  return sqlite3_column_double(statement_.get(), column);
}

platform::Data SQLiteStatement::columnBlob(int column) const {
  const auto* bytes =
      static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_.get(), column));
  const int length = sqlite3_column_bytes(statement_.get(), column);
  // A NULL and a zero-length blob both give empty data; columnIsNull tells them apart.
  if (!bytes || length <= 0) return {};
  return platform::Data(bytes, bytes + length);
}

bool SQLiteStatement::columnIsNull(int column) const {
  return sqlite3_column_type(statement_.get(), column) == SQLITE_NULL;
}

}  // namespace ads::mediora
