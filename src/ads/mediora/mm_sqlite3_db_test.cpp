#include "ads/mediora/mm_sqlite3_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ads/mediora/mediora_damaged_store.h"
#include "ads/mediora/mediora_test_home.h"
#include "platform/base/log.h"
#include "platform/base/string_utils.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace ads::mediora {
namespace {

namespace fs = std::filesystem;
using Step = SQLiteStatement::Step;

class MMSQLite3DBTest : public testing::MedioraTestHome {
 protected:
  // Internal log lines are what the failures report.
  testsupport::EnvVar verbose_{"MMLogLevel", "VERBOSE"};
};

TEST_F(MMSQLite3DBTest, EmptySubdirectoryOpensNothing) {
  MMSQLite3DB db("MMTracking", "");
  EXPECT_FALSE(db.dbOK());
  for (const auto& entry : fs::recursive_directory_iterator(platform::AppHome::root()))
    EXPECT_NE(entry.path().extension(), ".sql") << entry.path();
}

TEST_F(MMSQLite3DBTest, MissingFolderChainIsMadeInOneStep) {
  EXPECT_FALSE(MMSQLite3DB::database("MMTracking", "Mediora/MMTracking"));
  MMSQLite3DB db("MMTracking", "Mediora/MMTracking");
  ASSERT_TRUE(db.dbOK());
  EXPECT_TRUE(
      fs::is_regular_file(platform::AppHome::library() / "Mediora/MMTracking/MMTracking.sql"));
  EXPECT_TRUE(MMSQLite3DB::database("MMTracking", "Mediora/MMTracking"));
  EXPECT_EQ(MMSQLite3DB::databasePath("MMAdCache", "Mediora/MMAdCache"),
            platform::AppHome::library() / "Mediora/MMAdCache/MMAdCache.sql");
}

TEST_F(MMSQLite3DBTest, FolderThatCannotBeMadeLeavesTheStoreClosed) {
  if (::geteuid() == 0) GTEST_SKIP() << "root renames in a read-only folder";
  const fs::path library = platform::AppHome::library();
  testsupport::writeFile(library / "Mediora", "a file, not a folder");
  ::chmod(library.c_str(), 0500);  // nothing can be moved aside
  platform::ScopedLogCapture log;
  MMSQLite3DB db("MMTracking", "Mediora/MMTracking");
  ::chmod(library.c_str(), 0700);
  EXPECT_FALSE(db.dbOK());
  EXPECT_TRUE(log.contains("Failed to create DB path."));
}

// Regression: a file where a store's folder should be kept the store closed for good; a
// link there (or in the store's own place) had an outside database opened and written.
TEST_F(MMSQLite3DBTest, AFileOrALinkInTheWayGoesAsideAndTheStoreOpensInTheHome) {
  const fs::path library = platform::AppHome::library();
  const fs::path outside = platform::AppHome::root().parent_path() / "outside";
  fs::create_directories(outside);
  struct Case {
    const char* name;
    fs::path place;  // what is put in the way
    bool link;
  };
  const Case cases[] = {
      {"a file for the folder", library / "Mediora", false},
      {"a link for the folder", library / "Mediora" / "MMTracking", true},
      {"a link for the file", library / "Mediora" / "MMTracking" / "MMTracking.sql", true},
      // Read by SQLite, a FIFO would hold the opening for good.
      {"a FIFO for the file", library / "Mediora" / "MMTracking" / "MMTracking.sql", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(library / "Mediora");
    fs::create_directories(c.place.parent_path());
    if (c.link) {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open((outside / "MMTracking.sql").c_str(), &db), SQLITE_OK);
      sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS decoy (x);", nullptr, nullptr, nullptr);
      sqlite3_close(db);
      fs::create_symlink(
          c.place.filename() == "MMTracking.sql" ? outside / "MMTracking.sql" : outside, c.place);
    } else if (c.place.extension() == ".sql") {
      ASSERT_EQ(::mkfifo(c.place.c_str(), 0600), 0);
    } else {
      testsupport::writeFile(c.place, "a file, not a folder");
    }
    platform::ScopedLogCapture log;
    {
      MMSQLite3DB db("MMTracking", "Mediora/MMTracking");
      ASSERT_TRUE(db.dbOK());
      ASSERT_TRUE(db.executeScript("CREATE TABLE ours (x); INSERT INTO ours VALUES (1);"));
    }
    EXPECT_TRUE(log.contains(c.place.string() + " cannot be used (")) << log.lines().front();
    EXPECT_TRUE(fs::exists(fs::symlink_status(c.place.string() + ".unreadable-1")));
    EXPECT_TRUE(fs::is_regular_file(
        fs::symlink_status(library / "Mediora" / "MMTracking" / "MMTracking.sql")));
  }
  EXPECT_EQ(fs::directory_iterator(outside)->path().filename(), "MMTracking.sql");
  sqlite3* db = nullptr;
  ASSERT_EQ(
      sqlite3_open_v2((outside / "MMTracking.sql").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
      SQLITE_OK);
  EXPECT_NE(sqlite3_exec(db, "SELECT * FROM ours;", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

TEST_F(MMSQLite3DBTest, FileThatIsNotADatabaseIsMovedAsideForAFreshOne) {
  const auto path = MMSQLite3DB::databasePath("MMAdCache", "Mediora/MMAdCache");
  testsupport::writeFile(path, std::string(4096, 'x'));
  platform::ScopedLogCapture log;
  MMSQLite3DB db("MMAdCache", "Mediora/MMAdCache");
  ASSERT_TRUE(db.dbOK());
  EXPECT_TRUE(db.prepare("SELECT 1;"));
  ASSERT_TRUE(db.damagedCopy());
  EXPECT_EQ(db.damagedCopy()->parent_path(), path.parent_path());
  EXPECT_TRUE(db.damagedCopy()->filename().string().starts_with("MMAdCache.sql.damaged-"));
  EXPECT_EQ(testsupport::readTextFile(*db.damagedCopy()), std::string(4096, 'x'));
  // At the default level: the log shows it whatever the level.
  EXPECT_TRUE(log.contains("the store '" + path.string() +
                           "' cannot be read ('file is not a database'): moved aside to '" +
                           db.damagedCopy()->filename().string() + "', starting a fresh one"))
      << (log.lines().empty() ? "" : log.lines().back());
  EXPECT_EQ(db.carryOverDamagedRows(), 0u);
  // The cause logged is SQLite's own, not the message of a later statement that went well.
  EXPECT_TRUE(log.contains("cannot read the damaged copy '" +
                           db.damagedCopy()->filename().string() + "': 'file is not a database'"))
      << (log.lines().empty() ? "" : log.lines().back());
}

// The rows of `sql`, each its columns' texts joined, "-" for NULL, each followed by "|".
std::vector<std::string> rowsAsText(sqlite3* db, const char* sql) {
  std::vector<std::string> rows;
  (void)sqlite3_exec(
      db, sql,
      [](void* out, int count, char** values, char**) {
        std::string row;
        for (int i = 0; i < count; ++i) row += std::string(values[i] ? values[i] : "-") + "|";
        static_cast<std::vector<std::string>*>(out)->push_back(std::move(row));
        return 0;
      },
      &rows, nullptr);
  return rows;
}

// Writes `script` into the store file at `path` with SQLite alone (made when absent); the
// rows `rowsOf` reads there after it, and `also` runs on the open file. No rows when the
// script fails.
std::vector<std::string> writeWithSQLite(
    const fs::path& path, const std::string& script,
    const std::function<std::vector<std::string>(sqlite3*)>& rowsOf,
    const std::function<void(sqlite3*)>& also = {}) {
  fs::create_directories(path.parent_path());
  sqlite3* raw = nullptr;
  std::vector<std::string> rows;
  if (sqlite3_open(path.c_str(), &raw) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << path;
  } else if (sqlite3_exec(raw, script.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(raw);
  } else {
    rows = rowsOf(raw);
    if (also) also(raw);
  }
  sqlite3_close(raw);
  return rows;
}

// The store at "MMAdCache" opened on a damaged file, which it moved aside, with the table
// of `schema` made afresh for the damaged copy's rows.
std::unique_ptr<MMSQLite3DB> openDamagedStore(const char* schema) {
  auto db = std::make_unique<MMSQLite3DB>("MMAdCache", "Mediora/MMAdCache");
  EXPECT_TRUE(db->dbOK());
  EXPECT_TRUE(db->damagedCopy());
  EXPECT_TRUE(db->executeScript(schema));
  return db;
}

// Every row read from a damaged copy comes into the fresh store as it was: each kind of
// value with its type (an empty text and an empty blob stay empty, not NULL), texts
// larger than the salvage keeps side by side, and enough rows that what it keeps runs
// over many blocks.
TEST_F(MMSQLite3DBTest, CarriedRowsKeepEveryValueAndItsType) {
  const auto path = MMSQLite3DB::databasePath("MMAdCache", "Mediora/MMAdCache");
  const char* schema = "CREATE TABLE t (s TEXT, i INTEGER, d REAL, b BLOB, n TEXT);";
  // Each row as SQLite prints it, types included.
  const auto rowsOf = [](sqlite3* db) {
    return rowsAsText(db,
                      "SELECT rowid, typeof(s), quote(s), typeof(i), quote(i), typeof(d), "
                      "quote(d), typeof(b), quote(b), typeof(n), quote(n) FROM t ORDER BY rowid;");
  };
  const std::vector<std::string> before = writeWithSQLite(
      path,
      std::string("BEGIN;") + schema +
          "INSERT INTO t VALUES ('text', -9223372036854775808, 2.5, x'00ff00', NULL);"
          "INSERT INTO t VALUES ('', 0, -0.0, x'', 'n');"
          "INSERT INTO t VALUES (NULL, NULL, NULL, NULL, NULL);"
          "INSERT INTO t VALUES (1, '2', 3, 4.5, x'41');"
          // One text larger than a block of what the salvage keeps.
          "INSERT INTO t VALUES (printf('%.*c', 3000000, 'L'), 1, 1e300, "
          "zeroblob(70000), 'after the large text');"
          // Many rows of middle-sized values: over a few megabytes in all.
          "WITH RECURSIVE k(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM k WHERE x < 2000) "
          "INSERT INTO t SELECT printf('%.*c', 1000 + x, 'a') || x, x, x / 7.0, "
          "randomblob(x % 700), printf('%d', x) FROM k;"
          "COMMIT;",
      rowsOf);
  ASSERT_EQ(before.size(), 2005u);
  // Junk over the header: the copy is read again under a header of its own.
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.write(std::string(100, 'x').data(), 100);
  }
  const auto db = openDamagedStore(schema);
  EXPECT_EQ(db->carryOverDamagedRows(), before.size());
  EXPECT_EQ(rowsOf(db->database()), before);
}

// Regression: a kill during the salvage of a damaged store left a fresh store with part
// of the rows (or none) and a copy that was never read again: every other row was lost.
TEST_F(MMSQLite3DBTest, ASalvageCutShortStartsAgainFromTheCopyAtTheNextOpening) {
  const auto path = MMSQLite3DB::databasePath("MMAdCache", "Mediora/MMAdCache");
  const char* schema = "CREATE TABLE t (s TEXT, i INTEGER);";
  const auto rowsOf = [](sqlite3* db) { return rowsAsText(db, "SELECT s, i FROM t ORDER BY i;"); };
  const std::vector<std::string> before = writeWithSQLite(
      path,
      std::string("BEGIN;") + schema +
          "WITH RECURSIVE k(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM k WHERE x < 600) "
          "INSERT INTO t SELECT 'event ' || x, x FROM k; COMMIT;",
      rowsOf);
  ASSERT_EQ(before.size(), 600u);
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.write(std::string(100, 'x').data(), 100);
  }
  fs::path copy;
  {
    // The opening that moved the store aside, killed while it carried the rows over: the
    // first of them had come into the fresh file.
    const auto cut = openDamagedStore(schema);
    copy = *cut->damagedCopy();
    ASSERT_TRUE(cut->executeScript("INSERT INTO t VALUES ('event 1', 1);"));
  }
  platform::ScopedLogCapture log;
  const auto db = std::make_unique<MMSQLite3DB>("MMAdCache", "Mediora/MMAdCache");
  ASSERT_TRUE(db->dbOK());
  ASSERT_EQ(db->damagedCopy(), copy);
  EXPECT_TRUE(log.contains("the salvage of the damaged copy '" + copy.filename().string() +
                           "' was cut short: starting it again"));
  ASSERT_TRUE(db->executeScript(schema));
  EXPECT_EQ(db->carryOverDamagedRows(), before.size());
  EXPECT_EQ(rowsOf(db->database()), before);
  EXPECT_TRUE(fs::exists(copy)) << "kept for a look, as every copy";
  // The salvage has ended: the next opening carries nothing again.
  const auto after = std::make_unique<MMSQLite3DB>("MMAdCache", "Mediora/MMAdCache");
  ASSERT_TRUE(after->dbOK());
  EXPECT_FALSE(after->damagedCopy());
  EXPECT_EQ(rowsOf(after->database()), before);
}

// A file cut inside a row's cell reads, for SQLite, as that row with zeros for its missing
// end. A blob may hold zeros of its own, so no check of the values can tell such a row:
// the salvage leaves it out by where its cell lies, and keeps every row whose cell the
// file still holds whole.
TEST_F(MMSQLite3DBTest, ARowCutInItsBlobIsLeftOutAndTheWholeRowsKept) {
  const auto path = MMSQLite3DB::databasePath("MMAdCache", "Mediora/MMAdCache");
  const char* schema = "CREATE TABLE t (id INTEGER PRIMARY KEY, s TEXT, b BLOB);";
  const auto rowsOf = [](sqlite3* db) {
    return rowsAsText(db, "SELECT id, s, hex(b) FROM t ORDER BY id;");
  };
  // Each blob ends in a byte that is not zero; each row fits on its page.
  const std::vector<std::string> before = writeWithSQLite(
      path,
      std::string("BEGIN;") + schema +
          "WITH RECURSIVE k(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM k WHERE x < 120) "
          "INSERT INTO t SELECT x, printf('row-%04d', x), "
          "CAST(zeroblob(150 + x % 40) || x'ff' AS BLOB) FROM k; COMMIT;",
      rowsOf);
  ASSERT_EQ(before.size(), 120u);
  const std::string sound = testing::storeBytes(path);
  const std::size_t pageSize = testing::storePageSize(sound);
  // A row in the middle of a page in the middle of the table, cut at its blob's last byte.
  const std::string marker = "row-0060";
  const auto cuts = testing::cutsThroughTheRowOf(sound, marker);
  ASSERT_EQ(cuts.size(), 3u);
  const std::size_t cut = cuts.back().size;
  ASSERT_EQ(sound.find(marker) / pageSize, cut / pageSize) << "the cell spans two pages";
  testing::writeStoreBytes(path, sound.substr(0, cut));

  const auto db = openDamagedStore(schema);
  db->carryOverDamagedRows();
  const std::vector<std::string> after = rowsOf(db->database());
  // The rows whose cells the cut file holds whole: in a record the blob follows the text.
  std::vector<std::string> whole;
  for (int x = 1; x <= 120; ++x) {
    char text[16];
    std::snprintf(text, sizeof text, "row-%04d", x);
    const std::size_t end = sound.find(text) + std::strlen(text) + 150 + x % 40 + 1;
    if (text != marker && end <= cut) whole.push_back(before.at(x - 1));
  }
  ASSERT_GT(whole.size(), 40u);
  for (const std::string& row : after)
    EXPECT_NE(std::find(before.begin(), before.end(), row), before.end())
        << "not read whole: " << row;
  for (const std::string& row : whole)
    EXPECT_NE(std::find(after.begin(), after.end(), row), after.end()) << "lost: " << row;
  EXPECT_EQ(std::count_if(after.begin(), after.end(),
                          [](const std::string& row) { return row.starts_with("60|"); }),
            0);
}

// An interior page of a table lost: SQLite reaches none of the leaves below it, which are
// read from the file itself; every row comes back as it was, once.
TEST_F(MMSQLite3DBTest, RowsBelowALostInteriorPageAreReadFromTheFile) {
  const auto path = MMSQLite3DB::databasePath("MMAdCache", "Mediora/MMAdCache");
  const char* schema = "CREATE TABLE t (id INTEGER PRIMARY KEY, s TEXT NOT NULL, r REAL);";
  const auto rowsOf = [](sqlite3* db) {
    return rowsAsText(db, "SELECT id, s, quote(r) FROM t ORDER BY id;");
  };
  std::size_t root = 0;
  const std::vector<std::string> before = writeWithSQLite(
      path,
      std::string("BEGIN;") + schema +
          "WITH RECURSIVE k(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM k WHERE x < 30000) "
          "INSERT INTO t SELECT x * 3, printf('%.*c', 100 + x % 90, 'v') || x, "
          "CASE x % 4 WHEN 0 THEN NULL ELSE x / 8.0 END FROM k; COMMIT;",
      rowsOf, [&](sqlite3* raw) {
        const auto roots = rowsAsText(raw, "SELECT rootpage FROM sqlite_master WHERE name = 't';");
        if (!roots.empty()) root = std::stoul(roots.front());
      });
  ASSERT_EQ(before.size(), 30000u);
  // The first table interior page that is not the root.
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::size_t pageSize = (std::size_t{static_cast<unsigned char>(bytes[16])} << 8) |
                               static_cast<unsigned char>(bytes[17]);
  std::size_t interior = 0;
  for (std::size_t page = 2; page <= bytes.size() / pageSize && interior == 0; ++page)
    if (page != root && bytes[(page - 1) * pageSize] == 0x05) interior = page;
  ASSERT_NE(interior, 0u) << "the table has no interior page below its root";
  bytes.replace((interior - 1) * pageSize, pageSize, std::string(pageSize, '\x7f'));
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  platform::ScopedLogCapture log;
  const auto db = openDamagedStore(schema);
  EXPECT_EQ(db->carryOverDamagedRows(), before.size());
  EXPECT_EQ(rowsOf(db->database()), before);
  EXPECT_TRUE(log.contains("the table 't' of the damaged copy lost an interior page: read "));
}

// A folder in the store's place cannot be opened as a store: it is moved aside like a
// damaged file, or every later run would find it there and keep nothing.
TEST_F(MMSQLite3DBTest, FolderInTheStoresPlaceIsMovedAsideForAFreshStore) {
  const auto path = MMSQLite3DB::databasePath("MMAdCache", "Mediora/MMAdCache");
  fs::create_directories(path);
  testsupport::writeFile(path / "inside", "kept with the folder");
  platform::ScopedLogCapture log;
  MMSQLite3DB db("MMAdCache", "Mediora/MMAdCache");
  ASSERT_TRUE(db.dbOK());
  EXPECT_TRUE(db.prepare("SELECT 1;"));
  ASSERT_TRUE(db.damagedCopy());
  EXPECT_TRUE(fs::is_regular_file(path));
  EXPECT_EQ(testsupport::readTextFile(*db.damagedCopy() / "inside"), "kept with the folder");
  EXPECT_TRUE(log.contains("moved aside to '" + db.damagedCopy()->filename().string() + "'"))
      << (log.lines().empty() ? "" : log.lines().back());
  // A folder has no rows to carry over, and looking for them must not throw.
  EXPECT_EQ(db.carryOverDamagedRows(), 0u);
  EXPECT_TRUE(log.contains("cannot read the damaged copy '" +
                           db.damagedCopy()->filename().string() + "'"))
      << (log.lines().empty() ? "" : log.lines().back());
}

// A store another process is writing (it holds the write lock) is busy, not damaged: it
// stays where it is, or that process would go on writing to a copy nobody reads.
TEST_F(MMSQLite3DBTest, AStoreAnotherProcessIsWritingIsNotMovedAside) {
  {
    MMSQLite3DB first("MMAdCache", "Mediora/MMAdCache");
    ASSERT_TRUE(first.executeScript("CREATE TABLE t (x);"));
  }
  const auto path = MMSQLite3DB::databasePath("MMAdCache", "Mediora/MMAdCache");
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE; INSERT INTO t VALUES (1);", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  {
    platform::ScopedLogCapture log;
    MMSQLite3DB busy("MMAdCache", "Mediora/MMAdCache");
    EXPECT_FALSE(busy.damagedCopy());
    EXPECT_TRUE(fs::is_regular_file(path));
  }
  EXPECT_EQ(sqlite3_exec(writer, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(writer);
  // What the writer wrote is in the store the next open finds.
  MMSQLite3DB after("MMAdCache", "Mediora/MMAdCache");
  EXPECT_FALSE(after.damagedCopy());
  auto count = after.prepare("SELECT count(*) FROM t;");
  ASSERT_TRUE(count);
  ASSERT_EQ(count->step(), SQLiteStatement::Step::Row);
  EXPECT_EQ(count->columnInt64(0), 1);
}

TEST_F(MMSQLite3DBTest, ProbeAndUpgradeOfATable) {
  MMSQLite3DB db("MMTracking", "Mediora/MMTracking");
  ASSERT_TRUE(db.executeScript("CREATE TABLE events (dbID INTEGER PRIMARY KEY, eventType TEXT);"));
  EXPECT_EQ(db.columnsFromTable("events"), (std::vector<std::string>{"dbID", "eventType"}));
  EXPECT_TRUE(db.columnNamed("eventType", "events"));
  // Letter case counts: the upgrade adds what an exact match does not find.
  EXPECT_FALSE(db.columnNamed("EventType", "events"));

  platform::ScopedLogCapture log;
  EXPECT_TRUE(db.addColumn("adID TEXT", "events"));
  EXPECT_TRUE(log.contains("added a column (adID TEXT) to the events table."));
  EXPECT_EQ(db.columnsFromTable("events"), (std::vector<std::string>{"dbID", "eventType", "adID"}));
}

TEST_F(MMSQLite3DBTest, ProbingAMissingTableGivesNothingAndTheUpgradeFails) {
  MMSQLite3DB db("MMTracking", "Mediora/MMTracking");
  platform::ScopedLogCapture log;
  EXPECT_EQ(db.columnsFromTable("missing"), std::nullopt);
  EXPECT_TRUE(log.contains("columnsFromTable select failed: 'no such table: missing'"));
  EXPECT_FALSE(db.columnNamed("a", "missing"));
  EXPECT_FALSE(db.addColumn("a TEXT", "missing"));
  EXPECT_TRUE(log.contains("error adding column (a TEXT): 'no such table: missing'"));
}

TEST_F(MMSQLite3DBTest, TableNamesAreQuotedAsIdentifiers) {
  EXPECT_EQ(quotedIdentifier("events"), "\"events\"");
  EXPECT_EQ(quotedIdentifier("a\"b"), "\"a\"\"b\"");
  MMSQLite3DB db("MMTracking", "Mediora/MMTracking");
  ASSERT_TRUE(db.executeScript("CREATE TABLE \"odd \"\"name\" (a TEXT);"));
  EXPECT_EQ(db.columnsFromTable("odd \"name"), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(db.addColumn("b INTEGER", "odd \"name"));
  EXPECT_TRUE(db.columnNamed("b", "odd \"name"));
}

TEST_F(MMSQLite3DBTest, StatementsBindAndReadEveryKindOfValue) {
  MMSQLite3DB db("MMTracking", "Mediora/MMTracking");
  ASSERT_TRUE(db.executeScript("CREATE TABLE t (s TEXT, i INTEGER, d REAL, b BLOB, n TEXT);"));
  auto insert = db.prepare("INSERT INTO t VALUES (?, ?, ?, ?, ?);");
  ASSERT_TRUE(insert);
  const std::string text = "it's \"quoted\"; DROP TABLE t; --";
  const platform::Data blob{0, 1, 0, 255};
  EXPECT_TRUE(insert->bindText(1, text));
  EXPECT_TRUE(insert->bindInt64(2, 4'294'967'296LL));
  EXPECT_TRUE(insert->bindDouble(3, -0.125));
  EXPECT_TRUE(insert->bindBlob(4, blob));
  EXPECT_TRUE(insert->bindNull(5));
  EXPECT_FALSE(insert->bindNull(6));
  EXPECT_TRUE(insert->execute());

  auto select = db.prepare("SELECT s, i, d, b, n FROM t;");
  ASSERT_TRUE(select);
  ASSERT_EQ(select->step(), Step::Row);
  EXPECT_EQ(select->columnText(0), text);
  EXPECT_EQ(select->columnInt64(1), 4'294'967'296LL);
  EXPECT_EQ(select->columnDouble(2), -0.125);
  EXPECT_EQ(select->columnBlob(3), blob);
  EXPECT_TRUE(select->columnIsNull(4));
  EXPECT_EQ(select->columnText(4), std::nullopt);
  EXPECT_EQ(select->step(), Step::Done);

  EXPECT_EQ(MMSQLite3DB::stringWithUTF8String(nullptr), std::nullopt);
  EXPECT_EQ(MMSQLite3DB::stringWithUTF8String("x"), "x");
}

TEST_F(MMSQLite3DBTest, PrepareRefusesASecondStatementAndBadSQL) {
  MMSQLite3DB db("MMTracking", "Mediora/MMTracking");
  ASSERT_TRUE(db.executeScript("CREATE TABLE t (a TEXT);"));
  EXPECT_TRUE(db.prepare("SELECT a FROM t;  \n"));
  EXPECT_FALSE(db.prepare("SELECT a FROM t; DROP TABLE t;"));
  EXPECT_FALSE(db.prepare("SELEKT"));
  EXPECT_TRUE(db.columnNamed("a", "t"));
}

TEST_F(MMSQLite3DBTest, TransactionRollsBackWhenAStatementFails) {
  MMSQLite3DB db("MMTracking", "Mediora/MMTracking");
  ASSERT_TRUE(db.executeScript("CREATE TABLE t (a INTEGER UNIQUE);"));
  auto count = [&] {
    auto select = db.prepare("SELECT count(*) FROM t;");
    EXPECT_EQ(select->step(), Step::Row);
    return select->columnInt64(0);
  };
  auto insert = [&](std::int64_t value) {
    auto statement = db.prepare("INSERT INTO t VALUES (?);");
    return statement && statement->bindInt64(1, value) && statement->execute();
  };

  EXPECT_FALSE(db.transaction([&] { return insert(1) && insert(1); }));  // the second fails
  EXPECT_EQ(count(), 0);
  EXPECT_FALSE(db.transaction([&] { return insert(2) && false; }));
  EXPECT_EQ(count(), 0);
  // The connection is free for the next transaction.
  EXPECT_TRUE(db.transaction([&] { return insert(1) && insert(2); }));
  EXPECT_EQ(count(), 2);
  EXPECT_THROW(db.transaction([&]() -> bool {
    (void)insert(3);
    throw std::runtime_error("boom");
  }),
               std::runtime_error);
  EXPECT_EQ(count(), 2);
  EXPECT_TRUE(db.transaction([&] { return insert(3); }));
  EXPECT_EQ(count(), 3);
}

TEST_F(MMSQLite3DBTest, StatementMayOutliveItsStore) {
  std::optional<SQLiteStatement> statement;
  {
    MMSQLite3DB db("MMTracking", "Mediora/MMTracking");
    statement = db.prepare("SELECT 1;");
    ASSERT_TRUE(statement);
  }
  ASSERT_EQ(statement->step(), Step::Row);
  EXPECT_EQ(statement->columnInt64(0), 1);
}

}  // namespace
}  // namespace ads::mediora
