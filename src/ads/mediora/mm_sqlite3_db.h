// MMSQLite3DB: the base of the Mediora client's SQLite stores (tracked events, cached ads,
// close buttons). It places a store's file at <Library>/<subdir>/<name>.sql in the app
// home, creates the folder chain, opens and closes the connection, and offers what every
// store needs on top of it: prepared statements (SQLiteStatement, values bound, never
// pasted), transactions that roll back when a statement in them fails, and the column
// probe and add-column step that bring an older table up to the current schema.
//
// A store whose file is not a database, or is damaged (SQLite's quick check finds fault
// with it when it opens), is moved aside: renamed "<name>.sql.damaged-<UTC date>" next to
// it, the last kKeptDamagedCopies such copies kept, and a fresh file made in its place,
// with a log line at the default level. Once its tables exist, the subclass calls
// carryOverDamagedRows(), which copies every row that still reads, one by one, into the
// fresh file: a damaged page costs the rows on it, not the store. Only rows read whole
// and sound come over: SQLite reads the missing end of a file cut inside a page as zeros,
// so a row whose cell runs past the file's end, whose text holds a NUL byte or whose
// required column (named by the subclass) is empty or 0 is left out and counted. Where
// a table lost its root or an interior page, SQLite reaches none of the rows below it:
// those leaf pages are read from the file itself (SQLiteFilePages), their rows checked
// the same way. From the move aside until the salvage ends, "<name>.sql.salvaging" names
// the copy: a salvage cut short by a kill starts again from the copy at the next opening,
// on a fresh file, so no row of the copy is lost and none comes twice. What
// stands in the file's place and cannot be opened at all (a folder, say) goes aside the
// same way. A
// file that is only busy or fails for a passing cause is left alone, as is whatever
// cannot be moved, and the store stays closed: dbOK() answers false, errorMessage() says
// why, and the subclass leaves the store unused.
// Failures are logged through the Mediora log (internal level) and reported as results;
// nothing throws.
//
// Table names and column definitions passed here are the stores' own constants; they are
// quoted as SQL identifiers where they name a table.
//
// Ownership: the store owns its connection and closes it when destroyed.
// Thread safety: none; each store is used by the thread that owns it (the main thread).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ads/mediora/sqlite_file_pages.h"
#include "ads/mediora/sqlite_statement.h"

struct sqlite3;

namespace ads::mediora {

// What a moved-aside copy's name adds to the store's file name, before its date.
inline constexpr std::string_view kDamagedCopyMarker = ".damaged-";
inline constexpr std::size_t kKeptDamagedCopies = 3;

class MMSQLite3DB {
 public:
  // initDBNamed:inDocumentsSubdir: opens <Library>/<subdir>/<name>.sql, creating the
  // folders and the file as needed; with an empty subdirectory nothing is opened.
  MMSQLite3DB(std::string_view name, std::string_view inDocumentsSubdir);
  virtual ~MMSQLite3DB();
  MMSQLite3DB(const MMSQLite3DB&) = delete;
  MMSQLite3DB& operator=(const MMSQLite3DB&) = delete;

  // Makes sure the folder exists, then opens (creating when absent) the file. False, with
  // a log line, when the folder cannot be made or the file cannot be opened as a database.
  bool openDBNamed(std::string_view name, std::string_view inDocumentsSubdir);
  // True when the folder exists or was made with every missing parent; otherwise logs
  // "Failed to create DB path." and answers false.
  static bool checkDBPath(const std::filesystem::path& folder);
  // The connection is open.
  bool dbOK() const { return database_ != nullptr; }
  // database:existsInDocumentsSubdir: whether <Library>/<subdir>/<name>.sql exists.
  static bool database(std::string_view name, std::string_view existsInDocumentsSubdir);
  // <Library>/<subdir>/<name>.sql.
  static std::filesystem::path databasePath(std::string_view name, std::string_view subdir);

  // The table's column names in table order; nothing when the table cannot be read.
  std::optional<std::vector<std::string>> columnsFromTable(std::string_view table);
  // columnNamed:existsInTable: an exact (case-sensitive) match among the table's columns.
  bool columnNamed(std::string_view column, std::string_view existsInTable);
  // addColumn:toTable: "ALTER TABLE <table> ADD COLUMN <definition>;" with a log line
  // either way. True on success.
  bool addColumn(std::string_view definition, std::string_view toTable);

  // A statement of `sql` (one statement; anything after it is refused). Nothing, with an
  // internal log line, when it does not prepare or the store is closed.
  std::optional<SQLiteStatement> prepare(std::string_view sql);
  // Runs every statement of `sql` (a schema text), none of which binds a value. True when
  // all ran.
  bool executeScript(std::string_view sql);
  // Runs `body` inside BEGIN…COMMIT. When `body` answers false (a statement in it failed)
  // or the commit fails, everything it did is rolled back and the answer is false.
  bool transaction(const std::function<bool()>& body);
  // SQLite's message for the connection's last failure; while the store is closed, why
  // it could not be opened.
  std::string errorMessage() const;
  // Logs (internal level) "<prefix><SQLite's message><end>" and answers false, for the
  // stores' failure paths.
  bool logFailure(std::string_view prefix, std::string_view end = "'") const;
  // Runs one statement that binds nothing. On failure logs "<failure><message>'" (it did
  // not prepare) or "<failure><message>'." (its step failed) and answers false.
  bool runStatement(std::string_view sql, std::string_view failure);

  // stringWithUTF8String: the text, or nothing for a null pointer.
  static std::optional<std::string> stringWithUTF8String(const char* utf8);

  // Columns, by table, that a row must hold a value in (not NULL, not empty, not 0) to be
  // carried over from a damaged copy.
  using RequiredColumns = std::map<std::string, std::vector<std::string>, std::less<>>;

  // Copies the rows that still read whole and sound from the copy moved aside at this
  // opening into the same tables of the fresh file (the columns both have); nothing when
  // none was moved aside. Answers how many rows it carried over; the log line says how
  // many it left out.
  // REQUIRES: the store's tables exist.
  std::size_t carryOverDamagedRows(const RequiredColumns& required = {});
  // The copy moved aside at this opening, if any.
  const std::optional<std::filesystem::path>& damagedCopy() const { return damagedCopy_; }

  // The connection; null when closed.
  sqlite3* database() const { return database_.get(); }

 private:
  struct Closer {
    void operator()(sqlite3* database) const;
  };

  // Renames the damaged file `path` (and its journal) aside and drops the oldest copies
  // beyond kKeptDamagedCopies; the new name, or nothing when it cannot be moved.
  static std::optional<std::filesystem::path> moveAside(const std::filesystem::path& path);
  // carryOverDamagedRows' work, the salvage's marker left to the caller.
  std::size_t carryOverDamagedCopy(const RequiredColumns& required);
  // Attaches the damaged copy, read into memory under a rebuilt header, as "damaged";
  // false when no page size makes its schema read.
  bool attachWithRebuiltHeader();
  // What a salvage of one table or of the whole copy carried over and left out.
  struct Carried {
    std::size_t rows = 0;
    std::size_t leftOut = 0;
  };
  // Copies the sound rows of every table of the attached copy, detaches it; how many.
  std::size_t carryOverAttachedRows(const RequiredColumns& required);
  // The leaf pages of a table whose b-tree lost its root or an interior page, to be read
  // from the file itself: those below the lost page, which no tree reaches.
  struct LeafPages {
    const SQLiteFilePages* file = nullptr;  // null: the b-tree is whole, or not known
    bool rootReads = true;
    std::vector<std::uint32_t> leaves;
  };
  // Copies the sound rows of `table` of the attached copy, leaving out the rows `cut`;
  // the rows on `lost` that its own walk did not give come from the file's pages.
  Carried carryOverTable(const std::string& table, const std::vector<std::string>& required,
                         const std::set<std::int64_t>& cut, const LeafPages& lost);
  // The tables of the attached copy whose b-tree lost a page, with the leaf pages to read
  // for each, by `file`; the cells of unreached leaves that belong to no one table count
  // in `unplaced`.
  std::map<std::string, LeafPages, std::less<>> lostLeafPages(const SQLiteFilePages& file,
                                                              std::size_t& unplaced);
  // The attached copy's page size; 0 when it cannot be read.
  std::size_t damagedPageSize();
  // The table cells on the copy's last page that run past the end of a file cut inside
  // that page (SQLite reads the missing bytes as zeros): their row ids, and the table
  // whose page it is (nothing when that cannot be read).
  struct CutRows {
    std::optional<std::string> table;
    std::set<std::int64_t> rowids;
  };
  CutRows rowsCutByTheFileEnd(const SQLiteFilePages& file);

  std::unique_ptr<sqlite3, Closer> database_;
  std::optional<std::filesystem::path> damagedCopy_;
  std::filesystem::path databasePath_;  // of the last opening
  std::string openFailure_;  // SQLite's message when the last opening failed
};

// `name` quoted as an SQL identifier ("name", inner quotes doubled).
std::string quotedIdentifier(std::string_view name);

}  // namespace ads::mediora
