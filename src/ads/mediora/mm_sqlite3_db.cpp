#include "ads/mediora/mm_sqlite3_db.h"

#include <sqlite3.h>

#include <system_error>

#include "ads/mediora/mediora_analytics_manager.h"
#include "platform/base/string_utils.h"

namespace ads::mediora {

using Manager = MedioraAnalyticsManager;

void MMSQLite3DB::Closer::operator()(sqlite3* database) const {
  // close_v2: statements that are still alive keep the connection until they go.
  if (sqlite3_close_v2(database) != SQLITE_OK)
    Manager::logInternal(std::string("error: failed to close database with message '") +
                         sqlite3_errmsg(database) + "'.");
}

std::string quotedIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

MMSQLite3DB::MMSQLite3DB(std::string_view name, std::string_view inDocumentsSubdir) {
  if (!inDocumentsSubdir.empty()) (void)openDBNamed(name, inDocumentsSubdir);
}

MMSQLite3DB::~MMSQLite3DB() = default;

std::filesystem::path MMSQLite3DB::databasePath(std::string_view name, std::string_view subdir) {
  return Manager::libraryDirectory() / std::string(subdir) / (std::string(name) + ".sql");
}

bool MMSQLite3DB::checkDBPath(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return true;
  std::filesystem::create_directories(folder, ec);
  if (!ec && std::filesystem::is_directory(folder, ec)) return true;
  Manager::log("Failed to create DB path.");
  return false;
}

bool MMSQLite3DB::database(std::string_view name, std::string_view existsInDocumentsSubdir) {
  std::error_code ec;
  return std::filesystem::exists(databasePath(name, existsInDocumentsSubdir), ec);
}

bool MMSQLite3DB::openDBNamed(std::string_view name, std::string_view inDocumentsSubdir) {
  database_.reset();
  const auto path = databasePath(name, inDocumentsSubdir);
  if (!checkDBPath(path.parent_path())) return false;
  sqlite3* handle = nullptr;
  int status =
      sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // SQLite reads the header lazily: ask it for the schema so that a file that is not a
  // database fails here, not at the store's first statement.
  if (status == SQLITE_OK)
    status = sqlite3_exec(handle, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
  if (status != SQLITE_OK) {
    Manager::logInternal("failed to open database '" + path.string() + "' with message '" +
                         (handle ? sqlite3_errmsg(handle) : sqlite3_errstr(status)) + "'.");
    sqlite3_close_v2(handle);
    return false;
  }
  database_.reset(handle);
  return true;
}

std::optional<std::vector<std::string>> MMSQLite3DB::columnsFromTable(std::string_view table) {
  if (!dbOK()) return std::nullopt;
  sqlite3_stmt* raw = nullptr;
  const std::string sql = "SELECT * FROM " + quotedIdentifier(table) + ";";
  if (sqlite3_prepare_v2(database(), sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(raw);
    Manager::logInternal("columnsFromTable select failed: '" + errorMessage() + "'");
    return std::nullopt;
  }
  SQLiteStatement statement(raw);
  std::vector<std::string> names;
  for (int i = 0; i < statement.columnCount(); ++i) names.push_back(statement.columnName(i));
  return names;
}

bool MMSQLite3DB::columnNamed(std::string_view column, std::string_view existsInTable) {
  const auto columns = columnsFromTable(existsInTable);
  if (!columns) return false;
  for (const auto& name : *columns)
    if (name == column) return true;
  return false;
}

bool MMSQLite3DB::addColumn(std::string_view definition, std::string_view toTable) {
  const std::string sql =
      "ALTER TABLE " + quotedIdentifier(toTable) + " ADD COLUMN " + std::string(definition) + ";";
  if (dbOK() && sqlite3_exec(database(), sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) {
    Manager::logInternal("added a column (" + std::string(definition) + ") to the " +
                         std::string(toTable) + " table.");
    return true;
  }
  Manager::logInternal("error adding column (" + std::string(definition) + "): '" + errorMessage() +
                       "'");
  return false;
}

std::optional<SQLiteStatement> MMSQLite3DB::prepare(std::string_view sql) {
  if (!dbOK()) return std::nullopt;
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(database(), sql.data(), static_cast<int>(sql.size()), &raw, &tail) !=
          SQLITE_OK ||
      !raw) {
    sqlite3_finalize(raw);
    Manager::logInternal("failed to prepare '" + std::string(sql) + "': '" + errorMessage() + "'");
    return std::nullopt;
  }
  SQLiteStatement statement(raw);
  const std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
  if (!platform::trimWhitespaceAndNewlines(rest).empty()) {
    Manager::logInternal("refusing more than one statement in '" + std::string(sql) + "'");
    return std::nullopt;
  }
  return statement;
}

bool MMSQLite3DB::executeScript(std::string_view sql) {
  if (!dbOK()) return false;
  const std::string text(sql);
  if (sqlite3_exec(database(), text.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  Manager::logInternal("failed to run '" + text + "': '" + errorMessage() + "'");
  return false;
}

bool MMSQLite3DB::transaction(const std::function<bool()>& body) {
  if (!dbOK() || sqlite3_exec(database(), "BEGIN;", nullptr, nullptr, nullptr) != SQLITE_OK)
    return false;
  bool ok = false;
  try {
    ok = body();
  } catch (...) {
    sqlite3_exec(database(), "ROLLBACK;", nullptr, nullptr, nullptr);
    throw;
  }
  if (ok && sqlite3_exec(database(), "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK)
    return true;
  // Nothing of a failed transaction stays, and the connection is free for the next one.
  if (!sqlite3_get_autocommit(database()))
    sqlite3_exec(database(), "ROLLBACK;", nullptr, nullptr, nullptr);
  return false;
}

bool MMSQLite3DB::logFailure(std::string_view prefix, std::string_view end) const {
  Manager::logInternal(std::string(prefix) + errorMessage() + std::string(end));
  return false;
}

bool MMSQLite3DB::runStatement(std::string_view sql, std::string_view failure) {
  auto statement = prepare(sql);
  if (!statement) return logFailure(failure);
  if (!statement->execute()) return logFailure(failure, "'.");
  return true;
}

std::string MMSQLite3DB::errorMessage() const {
  return dbOK() ? sqlite3_errmsg(database()) : "the database is not open";
}

std::optional<std::string> MMSQLite3DB::stringWithUTF8String(const char* utf8) {
  if (!utf8) return std::nullopt;
  return std::string(utf8);
}

}  // namespace ads::mediora
