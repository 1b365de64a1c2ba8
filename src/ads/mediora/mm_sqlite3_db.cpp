#include "ads/mediora/mm_sqlite3_db.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <deque>
#include <limits>
#include <memory>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "ads/mediora/mediora_analytics_manager.h"
#include "platform/base/atomic_file.h"
#include "platform/base/run_loop.h"
#include "platform/base/safe_path.h"
#include "platform/base/stored_file.h"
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
  // Each folder from the home's root on is reached without following a link: a link or a
  // file in the place of one goes aside (logged) and the folder is made afresh.
  if (platform::ownFolderPath(folder, "Mediora: the store")) return true;
  Manager::log("Failed to create DB path.");
  return false;
}

bool MMSQLite3DB::database(std::string_view name, std::string_view existsInDocumentsSubdir) {
  std::error_code ec;
  return std::filesystem::exists(databasePath(name, existsInDocumentsSubdir), ec);
}

namespace {

// Opens `path`, creating it when absent, and reads it through once; SQLite's status (a
// file that is not a database or is damaged answers SQLITE_NOTADB or SQLITE_CORRUPT) and
// its message.
struct Opened {
  sqlite3* handle = nullptr;
  int status = SQLITE_OK;
  std::string message;
};

Opened openAndCheck(const std::filesystem::path& path) {
  Opened opened;
  // (SQLITE_OPEN_NOFOLLOW would refuse a link anywhere in the path, the home's own
  // included; the caller clears the store's place instead.)
  opened.status = sqlite3_open_v2(path.c_str(), &opened.handle,
                                  SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // SQLite reads the header lazily: ask it for the schema so that a file that is not a
  // database fails here, not at the store's first statement.
  if (opened.status == SQLITE_OK) {
    opened.status = sqlite3_exec(opened.handle, "SELECT count(*) FROM sqlite_master;", nullptr,
                                 nullptr, nullptr);
  }
  // A damaged page (a file cut short, a page overwritten) shows only where it is read: the
  // quick check reads every page once. Its first row is "ok" for a sound file.
  if (opened.status == SQLITE_OK) {
    sqlite3_stmt* check = nullptr;
    opened.status =
        sqlite3_prepare_v2(opened.handle, "PRAGMA quick_check(1);", -1, &check, nullptr);
    if (opened.status == SQLITE_OK) {
      const int step = sqlite3_step(check);
      if (step == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
        if (!text || std::string_view(text) != "ok") {
          opened.status = SQLITE_CORRUPT;
          opened.message = text ? text : "the quick check failed";
        }
      } else if (step != SQLITE_DONE) {
        opened.status = step;
        opened.message = sqlite3_errmsg(opened.handle);
      }
    }
    sqlite3_finalize(check);
  }
  if (opened.status != SQLITE_OK && opened.message.empty()) {
    opened.message = opened.handle ? sqlite3_errmsg(opened.handle) : sqlite3_errstr(opened.status);
  }
  return opened;
}

bool isDamage(int status) {
  const int primary = status & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// Moves aside a link (wherever it leads) or a FIFO, socket or device standing in the place of
// the store's file or its journal: SQLite would read and write through the link, or wait on
// the FIFO for ever. A folder or a regular file there is the store's own business (damage,
// moved aside as such).
void clearLinksAndSpecialFiles(const std::filesystem::path& path) {
  for (const char* suffix : {"", "-journal"}) {
    std::filesystem::path place = path;
    place += suffix;
    struct stat info {};
    if (::lstat(place.c_str(), &info) != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))
      continue;
    (void)platform::clearPlaceOfStoredFile(place, "Mediora: the store");
  }
}

// The file that names the damaged copy whose rows are being carried into the fresh store
// at `path`, from the copy's move aside until its salvage ends: a kill in between leaves
// it, and the next opening starts the salvage again from the copy.
std::filesystem::path salvageMarker(const std::filesystem::path& path) {
  std::filesystem::path marker = path;
  marker += ".salvaging";
  return marker;
}

// The copy a salvage that was cut short left to carry, when its marker and the copy are
// both there; a marker without its copy goes.
std::optional<std::filesystem::path> unfinishedSalvage(const std::filesystem::path& path) {
  const std::filesystem::path marker = salvageMarker(path);
  constexpr std::size_t kMaxMarkerBytes = 4096;  // a file name
  platform::Error error;
  const auto named = platform::readWholeFile(marker, &error, kMaxMarkerBytes);
  if (!named) {
    if (error.code != platform::kFileNoSuchFileError) {
      std::error_code ec;
      std::filesystem::remove(marker, ec);
    }
    return std::nullopt;
  }
  // Only a copy of this store, beside it, is taken.
  const std::string prefix = path.filename().string() + std::string(kDamagedCopyMarker);
  const auto copy = platform::childFilePath(path.parent_path(), *named);
  struct stat info {};
  if (named->starts_with(prefix) && copy && ::lstat(copy->c_str(), &info) == 0 &&
      S_ISREG(info.st_mode))
    return copy;
  std::error_code ec;
  std::filesystem::remove(marker, ec);
  return std::nullopt;
}

// The current time as "YYYYMMDD-HHMMSS" (UTC), for a copy's name.
std::string dateForName() {
  const std::time_t now = std::chrono::system_clock::to_time_t(platform::Clock::wallNow());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &utc);
  return text;
}

}  // namespace

bool MMSQLite3DB::openDBNamed(std::string_view name, std::string_view inDocumentsSubdir) {
  database_.reset();
  damagedCopy_.reset();
  openFailure_.clear();
  const auto path = databasePath(name, inDocumentsSubdir);
  databasePath_ = path;
  if (!checkDBPath(path.parent_path())) {
    openFailure_ = "the store's folder cannot be made";
    return false;
  }
  clearLinksAndSpecialFiles(path);
  if (auto copy = unfinishedSalvage(path)) {
    // A kill cut the last salvage short: the fresh store holds only part of the copy's
    // rows (nothing is written to it before its salvage ends). It starts afresh, and the
    // salvage again from the copy.
    std::error_code ec;
    std::filesystem::remove(path, ec);
    std::filesystem::path journal = path;
    journal += "-journal";
    std::filesystem::remove(journal, ec);
    Manager::log("the salvage of the damaged copy '" + copy->filename().string() +
                 "' was cut short: starting it again");
    damagedCopy_ = std::move(copy);
  }
  Opened opened = openAndCheck(path);
  // What stands in the store's place and cannot be opened as one (a folder, a file that
  // will not open) would cost every later run its events: it goes aside like damage. A
  // store that is only busy (another process writing) or a passing failure (memory, I/O)
  // is no such thing: moved aside, the other process would go on writing to the copy.
  std::error_code ec;
  if ((opened.status & 0xff) == SQLITE_CANTOPEN &&
      std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
    opened.status = SQLITE_NOTADB;
  if (isDamage(opened.status)) {
    sqlite3_close_v2(opened.handle);
    opened.handle = nullptr;
    damagedCopy_ = moveAside(path);
    if (damagedCopy_) {
      Manager::log("the store '" + path.string() + "' cannot be read ('" + opened.message +
                   "'): moved aside to '" + damagedCopy_->filename().string() +
                   "', starting a fresh one");
      platform::Error error;
      if (!platform::writeFileAtomically(salvageMarker(path), damagedCopy_->filename().string(),
                                         &error, 0600))
        Manager::log("the salvage cannot be resumed if it is cut short: " +
                     error.localizedDescription());
      opened = openAndCheck(path);
    }
  }
  if (opened.status != SQLITE_OK) {
    Manager::logInternal("failed to open database '" + path.string() + "' with message '" +
                         opened.message + "'.");
    sqlite3_close_v2(opened.handle);
    openFailure_ = std::move(opened.message);
    return false;
  }
  database_.reset(opened.handle);
  return true;
}

std::optional<std::filesystem::path> MMSQLite3DB::moveAside(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  const std::string prefix = path.filename().string() + std::string(kDamagedCopyMarker);
  fs::path target = path.parent_path() / (prefix + dateForName());
  std::error_code ec;
  for (int n = 2; fs::exists(fs::symlink_status(target, ec)); ++n)
    target = path.parent_path() / (prefix + dateForName() + "-" + std::to_string(n));
  fs::rename(path, target, ec);
  if (ec) {
    Manager::log("the store '" + path.string() +
                 "' cannot be read and cannot be moved aside: " + ec.message());
    return std::nullopt;
  }
  // A journal left by a process that died mid-write belongs to the damaged file.
  fs::path journal = path;
  journal += "-journal";
  fs::path movedJournal = target;
  movedJournal += "-journal";
  if (fs::exists(fs::symlink_status(journal, ec))) fs::rename(journal, movedJournal, ec);

  // The last few copies stay, the oldest go: their names sort by their dates.
  std::vector<fs::path> copies;
  for (const auto& entry : fs::directory_iterator(path.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix) && !name.ends_with("-journal")) copies.push_back(entry.path());
  }
  std::sort(copies.begin(), copies.end(), [](const fs::path& a, const fs::path& b) {
    const std::string x = a.filename().string(), y = b.filename().string();
    // "…-HHMMSS-2" follows "…-HHMMSS": the shorter name of one date first.
    return x.size() != y.size() && x.compare(0, std::min(x.size(), y.size()), y, 0,
                                             std::min(x.size(), y.size())) == 0
               ? x.size() < y.size()
               : x < y;
  });
  while (copies.size() > kKeptDamagedCopies) {
    fs::path oldJournal = copies.front();
    oldJournal += "-journal";
    fs::remove_all(copies.front(), ec);
    fs::remove(oldJournal, ec);
    copies.erase(copies.begin());
  }
  return target;
}

std::size_t MMSQLite3DB::carryOverDamagedRows(const RequiredColumns& required) {
  if (!damagedCopy_ || !dbOK()) return 0;
  const std::size_t carried = carryOverDamagedCopy(required);
  // The salvage has ended, whatever it could carry: the next opening leaves the store be.
  std::error_code ec;
  std::filesystem::remove(salvageMarker(databasePath_), ec);
  return carried;
}

std::size_t MMSQLite3DB::carryOverDamagedCopy(const RequiredColumns& required) {
  // A file cut short reads only with its header's page count taken as a hint.
  (void)executeScript("PRAGMA writable_schema = ON;");
  auto attach = prepare("ATTACH DATABASE ? AS damaged;");
  if (!attach || !attach->bindText(1, damagedCopy_->string()) || !attach->execute()) {
    // The cause is the failed attach's: any later statement replaces SQLite's message.
    const std::string cause = errorMessage();
    attach.reset();
    if (attachWithRebuiltHeader()) return carryOverAttachedRows(required);
    (void)executeScript("PRAGMA writable_schema = OFF;");
    Manager::log("cannot read the damaged copy '" + damagedCopy_->filename().string() + "': '" +
                 cause + "'");
    return 0;
  }
  attach.reset();
  return carryOverAttachedRows(required);
}

bool MMSQLite3DB::attachWithRebuiltHeader() {
  // Junk over the first hundred bytes leaves every page whole: the copy is read again,
  // from memory, under a header of its own. The header holds nothing the pages need but
  // their size; the likely sizes are tried, SQLite's own first.
  // What was moved aside may be a folder, or fail to read: that is no copy to rebuild,
  // and must not throw.
  const auto read = platform::readWholeFile(*damagedCopy_);
  if (!read) return false;
  const std::string& bytes = *read;
  constexpr std::size_t kHeader = 100;
  // Page 1 holds the schema's table right after the header: a leaf (13) or interior (5).
  if (bytes.size() < 512 || (bytes[kHeader] != 13 && bytes[kHeader] != 5)) return false;
  for (const std::size_t pageSize : {4096, 1024, 2048, 8192, 16384, 32768, 65536, 512}) {
    if (bytes.size() < pageSize) continue;
    auto* copy = static_cast<unsigned char*>(sqlite3_malloc64(bytes.size()));
    if (!copy) return false;
    std::memcpy(copy, bytes.data(), bytes.size());
    std::memset(copy, 0, kHeader);
    std::memcpy(copy, "SQLite format 3", 16);
    copy[16] = static_cast<unsigned char>(pageSize == 65536 ? 0 : pageSize >> 8);
    copy[17] = static_cast<unsigned char>(pageSize == 65536 ? 1 : 0);
    copy[18] = copy[19] = 1;                      // legacy journal, both ways
    copy[21] = 64, copy[22] = 32, copy[23] = 32;  // the fixed payload fractions
    copy[27] = 1;                                 // change counter; the page count is
                                                  // left 0: the size of the bytes says
    copy[47] = 4;                                 // schema format
    copy[59] = 1;                                 // UTF-8
    if (!executeScript("ATTACH DATABASE ':memory:' AS damaged;")) {
      sqlite3_free(copy);
      return false;
    }
    const auto size = static_cast<sqlite3_int64>(bytes.size());
    if (sqlite3_deserialize(database(), "damaged", copy, size, size,
                            SQLITE_DESERIALIZE_FREEONCLOSE) == SQLITE_OK &&
        sqlite3_exec(database(), "SELECT count(*) FROM damaged.sqlite_master;", nullptr, nullptr,
                     nullptr) == SQLITE_OK)
      return true;
    (void)executeScript("DETACH DATABASE damaged;");
  }
  return false;
}

std::size_t MMSQLite3DB::carryOverAttachedRows(const RequiredColumns& required) {
  std::vector<std::string> tables;
  if (auto list = prepare("SELECT name FROM main.sqlite_master WHERE type = 'table' AND name NOT "
                          "LIKE 'sqlite_%';")) {
    while (list->step() == SQLiteStatement::Step::Row)
      if (auto table = list->columnText(0)) tables.push_back(std::move(*table));
  }
  Carried carried;
  static const std::vector<std::string> kNoneRequired;
  static const std::set<std::int64_t> kNoneCut;
  // SQLite reaches a table's rows only through its root and interior pages: where one of
  // them is lost, the table's leaves are read from the file itself.
  const auto file = SQLiteFilePages::read(*damagedCopy_, damagedPageSize());
  const CutRows cut = file ? rowsCutByTheFileEnd(*file) : CutRows{};
  std::size_t unplaced = 0;
  const auto lost =
      file ? lostLeafPages(*file, unplaced) : std::map<std::string, LeafPages, std::less<>>{};
  carried.leftOut += unplaced;
  for (const auto& table : tables) {
    const auto rule = required.find(table);
    const auto pages = lost.find(table);
    const Carried one =
        carryOverTable(table, rule == required.end() ? kNoneRequired : rule->second,
                       !cut.table || *cut.table == table ? cut.rowids : kNoneCut,
                       pages == lost.end() ? LeafPages{} : pages->second);
    carried.rows += one.rows;
    carried.leftOut += one.leftOut;
  }
  (void)executeScript("DETACH DATABASE damaged;");
  (void)executeScript("PRAGMA writable_schema = OFF;");
  Manager::log("carried " + std::to_string(carried.rows) + " rows of the damaged copy '" +
               damagedCopy_->filename().string() + "' into the fresh store, left out " +
               std::to_string(carried.leftOut) + " rows that did not read whole and sound");
  return carried.rows;
}

std::map<std::string, MMSQLite3DB::LeafPages, std::less<>> MMSQLite3DB::lostLeafPages(
    const SQLiteFilePages& file, std::size_t& unplaced) {
  struct Table {
    std::string name;
    std::size_t width = 0;  // its columns
    SQLiteFilePages::Tree tree;
  };
  std::vector<Table> damaged;
  // Every page a tree still reaches is that tree's: the schema's own, each table's and
  // each index's.
  std::unordered_set<std::uint32_t> reached;
  const auto take = [&](const SQLiteFilePages::Tree& tree) {
    reached.insert(tree.pages.begin(), tree.pages.end());
  };
  take(file.walk(1, true));
  if (auto roots = prepare("SELECT s.type, s.name, s.rootpage, (SELECT count(*) FROM "
                           "pragma_table_info(s.name, 'damaged')) FROM damaged.sqlite_master AS "
                           "s WHERE s.type IN ('table', 'index') AND s.rootpage > 0;")) {
    while (roots->step() == SQLiteStatement::Step::Row) {
      const bool table = roots->columnText(0).value_or("") == "table";
      const std::int64_t root = roots->columnInt64(2);
      if (root > std::numeric_limits<std::uint32_t>::max()) continue;
      auto tree = file.walk(static_cast<std::uint32_t>(root), table);
      take(tree);
      if (table && !tree.whole)
        damaged.push_back({roots->columnText(1).value_or(""),
                           static_cast<std::size_t>(roots->columnInt64(3)), std::move(tree)});
    }
  }
  // The leaves a tree still reaches SQLite reads as well; a leaf lost is lost. What the
  // file adds is the leaves below a lost root or interior page, which no tree reaches.
  std::map<std::string, LeafPages, std::less<>> lost;
  const auto pagesOf = [&](const Table& table) -> LeafPages& {
    LeafPages& pages = lost[table.name];
    pages.file = &file;
    pages.rootReads = table.tree.rootReads;
    return pages;
  };
  for (const auto& table : damaged)
    if (!table.tree.rootReads) (void)pagesOf(table);
  // A leaf that no tree reaches and that is not free belongs to a tree that lost the page
  // above it. Its records tell whose: they hold no more fields than their table has
  // columns (older rows fewer), and the narrowest table they fit is theirs; where two
  // fit alike, or none, the leaf's rows are counted lost rather than given to the wrong
  // table.
  for (const std::uint32_t leaf : file.unreachedTableLeaves(reached)) {
    const auto width = file.firstRecordWidth(leaf);
    const Table* owner = nullptr;
    bool alike = false;
    for (const auto& table : damaged) {
      if (!width || table.width < *width) continue;
      if (owner && table.width == owner->width) alike = true;
      if (!owner || table.width < owner->width) owner = &table, alike = false;
    }
    if (owner && !alike) {
      pagesOf(*owner).leaves.push_back(leaf);
    } else {
      unplaced += file.readLeaf(leaf, [&](std::int64_t, std::span<const RecordValue>) {
        ++unplaced;
      });
    }
  }
  return lost;
}

std::size_t MMSQLite3DB::damagedPageSize() {
  std::int64_t pageSize = 0;
  if (auto size = prepare("PRAGMA damaged.page_size;");
      size && size->step() == SQLiteStatement::Step::Row)
    pageSize = size->columnInt64(0);
  return pageSize > 0 ? static_cast<std::size_t>(pageSize) : 0;
}

MMSQLite3DB::CutRows MMSQLite3DB::rowsCutByTheFileEnd(const SQLiteFilePages& file) {
  CutRows cut;
  cut.rowids = file.rowidsCutByTheFileEnd();
  // Row ids are a table's own: the cut ones are left out of the table whose b-tree holds
  // the page. When that cannot be read, out of every table, so that no cut row comes.
  if (!cut.rowids.empty()) {
    if (auto owner = prepare("SELECT name FROM dbstat('damaged') WHERE pageno = ?;");
        owner && owner->bindInt64(1, static_cast<std::int64_t>(file.cutPage())) &&
        owner->step() == SQLiteStatement::Step::Row)
      cut.table = owner->columnText(0);
  }
  return cut;
}

MMSQLite3DB::Carried MMSQLite3DB::carryOverTable(const std::string& table,
                                                 const std::vector<std::string>& required,
                                                 const std::set<std::int64_t>& cut,
                                                 const LeafPages& lost) {
  // The columns both have: the copy may have been written by an older version.
  std::vector<std::string> columns;
  std::vector<bool> mustHold;  // by column: a required one
  // By column: its field in a record of the copy's table, or kRowidField for the column
  // that names the row id (an INTEGER PRIMARY KEY, whose field holds nothing).
  constexpr int kRowidField = -1;
  std::vector<int> fieldOf;
  {
    auto info = prepare(
        "SELECT d.name, d.cid, d.pk = 1 AND upper(d.type) = 'INTEGER' AND (SELECT count(*) FROM "
        "pragma_table_info(?1, 'damaged') WHERE pk > 0) = 1 FROM pragma_table_info(?1, "
        "'damaged') AS d JOIN pragma_table_info(?1, 'main') AS m ON m.name = d.name ORDER BY "
        "d.cid;");
    if (!info || !info->bindText(1, table)) return {};
    while (info->step() == SQLiteStatement::Step::Row)
      if (auto column = info->columnText(0)) {
        columns.push_back(quotedIdentifier(*column));
        mustHold.push_back(std::find(required.begin(), required.end(), *column) != required.end());
        fieldOf.push_back(info->columnInt64(2) != 0 ? kRowidField
                                                    : static_cast<int>(info->columnInt64(1)));
      }
  }
  if (columns.empty()) return {};
  std::string list;
  std::string places;
  for (const auto& column : columns) {
    list += (list.empty() ? "" : ", ") + column;
    places += places.empty() ? "?" : ", ?";
  }
  const std::string quoted = quotedIdentifier(table);
  // Every read goes through the table's own b-tree, never an index: an index page lost
  // (overwritten, or past the end of a file cut short) would answer "no row" for rows
  // that are still there, and no error would send the walk to its row-by-row fallback.
  const std::string source = "damaged." + quoted + " NOT INDEXED";
  // The walk streams the table in row id order; where it fails, rows are looked up one
  // by one, and the walk starts again after the row found.
  auto scan =
      prepare("SELECT rowid, " + list + " FROM " + source + " WHERE rowid > ? ORDER BY rowid;");
  auto probe = prepare("SELECT rowid FROM " + source + " WHERE rowid = ?;");
  auto read = prepare("SELECT " + list + " FROM " + source + " WHERE rowid = ?;");
  auto largest = prepare("SELECT max(rowid) FROM " + source + ";");
  if (!scan || !probe || !read) return {};
  Carried carried;
  // The rows the walk gave, when leaf pages are read after it: a row comes once.
  std::unordered_set<std::int64_t> taken;

  // The rows are read first and written after: a read that meets damage inside a write
  // transaction could end it, and with it the rows already copied. Their values are kept
  // in blocks, columns in order, texts and blobs side by side: a value of its own each
  // would cost an allocation per column of every row, and one growing buffer a copy of
  // all that was read each time it grows.
  struct Cell {
    union {
      std::int64_t integer;
      double real;
      const char* data;  // of a text or blob, in `texts`
    };
    std::uint32_t size;  // of a text or blob (SQLite keeps a value under 2 GiB)
    int type;
  };
  std::deque<Cell> cells;
  constexpr std::size_t kTextBlock = std::size_t{1} << 20;
  std::vector<std::unique_ptr<char[]>> texts;
  char* textEnd = nullptr;   // where the block being filled is free
  std::size_t textRoom = 0;  // ... and how much of it
  const auto store = [&](const void* data, std::size_t size) -> const char* {
    if (size == 0) return "";
    if (size > kTextBlock / 4) {  // a large value: a block of its own
      texts.push_back(std::make_unique_for_overwrite<char[]>(size));
      return static_cast<const char*>(std::memcpy(texts.back().get(), data, size));
    }
    if (size > textRoom) {
      texts.push_back(std::make_unique_for_overwrite<char[]>(kTextBlock));
      textEnd = texts.back().get();
      textRoom = kTextBlock;
    }
    const char* stored = static_cast<const char*>(std::memcpy(textEnd, data, size));
    textEnd += size;
    textRoom -= size;
    return stored;
  };
  // Keeps the row `rowid` whose value of each column `valueAt` gives, when it is whole
  // and sound; counts it left out otherwise.
  const auto keep = [&](std::int64_t rowid, const auto& valueAt) {
    if (cut.contains(rowid)) {
      ++carried.leftOut;
      return;
    }
    bool sound = true;
    const std::size_t kept = cells.size();
    for (std::size_t i = 0; sound && i < columns.size(); ++i) {
      const RecordValue value = valueAt(i);
      Cell cell{};
      switch (value.type) {
        case RecordValue::Type::Integer:
          cell.type = SQLITE_INTEGER;
          cell.integer = value.integer;
          break;
        case RecordValue::Type::Real:
          cell.type = SQLITE_FLOAT;
          cell.real = value.real;
          break;
        case RecordValue::Type::Text:
        case RecordValue::Type::Blob:
          cell.type = value.type == RecordValue::Type::Text ? SQLITE_TEXT : SQLITE_BLOB;
          cell.size = static_cast<std::uint32_t>(value.bytes.size());
          // Text never holds a NUL byte: one is the zeros of a cut.
          if (cell.type == SQLITE_TEXT && value.bytes.find('\0') != std::string_view::npos)
            sound = false;
          cell.data = store(value.bytes.data(), cell.size);
          break;
        default:
          cell.type = SQLITE_NULL;
      }
      if (mustHold[i]) {
        sound =
            sound && ((cell.type == SQLITE_INTEGER && cell.integer != 0) ||
                      (cell.type == SQLITE_FLOAT && cell.real != 0) ||
                      ((cell.type == SQLITE_TEXT || cell.type == SQLITE_BLOB) && cell.size > 0));
      }
      cells.push_back(cell);
    }
    if (!sound) {
      cells.resize(kept);
      ++carried.leftOut;
    }
  };
  // The row a statement holds from its column `first` on.
  const auto keepRow = [&](SQLiteStatement& statement, int first, std::int64_t rowid) {
    if (lost.file) taken.insert(rowid);
    sqlite3_stmt* raw = statement.statement_.get();
    keep(rowid, [&](std::size_t column) {
      const int i = first + static_cast<int>(column);
      RecordValue value;
      switch (sqlite3_column_type(raw, i)) {
        case SQLITE_INTEGER:
          value.type = RecordValue::Type::Integer;
          value.integer = sqlite3_column_int64(raw, i);
          break;
        case SQLITE_FLOAT:
          value.type = RecordValue::Type::Real;
          value.real = sqlite3_column_double(raw, i);
          break;
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
          const bool text = sqlite3_column_type(raw, i) == SQLITE_TEXT;
          value.type = text ? RecordValue::Type::Text : RecordValue::Type::Blob;
          const void* data = text ? static_cast<const void*>(sqlite3_column_text(raw, i))
                                  : sqlite3_column_blob(raw, i);
          // No data: an empty value (or one SQLite could not find room for).
          if (data)
            value.bytes = std::string_view(static_cast<const char*>(data),
                                           static_cast<std::size_t>(sqlite3_column_bytes(raw, i)));
          break;
        }
        default:
          break;
      }
      return value;
    });
  };
  // Where the walk meets a damaged page, the rows behind it are looked up one by one, at
  // most this many row ids far; past them the walk seeks on once, beyond the damage.
  constexpr std::int64_t kProbeReach = 100000;
  // Every read of a row starts at the table's root page: with that page gone no row can
  // be reached that way, and looking the rows up one by one would only fail a hundred
  // thousand times.
  const std::int64_t last = lost.rootReads && largest &&
                                    largest->step() == SQLiteStatement::Step::Row
                                ? largest->columnInt64(0)
                                : -1;
  std::optional<std::int64_t> after;  // the last row id looked at
  bool jumped = false;                // the walk seeks on from past a stretch probed in vain
  bool restart = true;                // the scan starts again after `after`
  bool bound = false;
  while (lost.rootReads) {
    if (restart) {
      scan->reset();
      restart = false;
      bound = scan->bindInt64(1, after.value_or(std::numeric_limits<std::int64_t>::min()));
    }
    const auto step = bound ? scan->step() : SQLiteStatement::Step::Error;
    // A damaged page may read as cells that lead back: a row id that does not go
    // forward counts as a failed step.
    if (step == SQLiteStatement::Step::Row && (!after || scan->columnInt64(0) > *after)) {
      jumped = false;
      after = scan->columnInt64(0);
      keepRow(*scan, 1, *after);
      continue;
    }
    restart = true;
    std::optional<std::int64_t> rowid;
    if (!jumped && (step != SQLiteStatement::Step::Done || last > after.value_or(0))) {
      // A failed page, or an end short of the largest row id (a damaged page that reads as
      // one without rows): the rows behind it are looked up one by one.
      const std::int64_t from = after ? *after + 1 : 1;
      const std::int64_t end =
          last >= from ? std::min(last, from + kProbeReach) : from + kProbeReach;
      for (std::int64_t candidate = from; candidate <= end && !rowid; ++candidate) {
        probe->reset();
        if (probe->bindInt64(1, candidate) && probe->step() == SQLiteStatement::Step::Row)
          rowid = candidate;
      }
      if (!rowid && last > end) {
        after = end;
        jumped = true;
        continue;
      }
    }
    if (!rowid) break;
    jumped = false;
    after = rowid;
    read->reset();
    if (read->bindInt64(1, *rowid) && read->step() == SQLiteStatement::Step::Row)
      keepRow(*read, 0, *rowid);
  }
  // The leaves of a b-tree that lost a page above them, read from the file: each of their
  // rows the walk did not give, checked as the walk's are.
  if (lost.file) {
    const std::size_t before = cells.size();
    std::size_t unread = 0;
    for (const std::uint32_t leaf : lost.leaves) {
      unread += lost.file->readLeaf(leaf, [&](std::int64_t rowid,
                                              std::span<const RecordValue> fields) {
        if (!taken.insert(rowid).second) return;
        keep(rowid, [&](std::size_t column) {
          const int field = fieldOf[column];
          if (field == kRowidField) {
            RecordValue id;
            id.type = RecordValue::Type::Integer;
            id.integer = rowid;
            return id;
          }
          // A record written before a column was added ends before it: no value.
          return static_cast<std::size_t>(field) < fields.size()
                     ? fields[static_cast<std::size_t>(field)]
                     : RecordValue{};
        });
      });
    }
    carried.leftOut += unread;
    Manager::log("the table '" + table + "' of the damaged copy lost " +
                 (lost.rootReads ? "an interior page" : "its root page") + ": read " +
                 std::to_string((cells.size() - before) / columns.size()) + " rows from " +
                 std::to_string(lost.leaves.size()) + " of its pages in the file, " +
                 std::to_string(unread) + " could not be read");
  }
  scan.reset();
  probe.reset();
  read.reset();
  largest.reset();

  auto insert = prepare("INSERT INTO main." + quoted + " (" + list + ") VALUES (" + places + ");");
  if (!insert) {
    carried.leftOut += cells.size() / columns.size();
    return carried;
  }
  sqlite3_stmt* raw = insert->statement_.get();
  const auto bind = [&](int index, const Cell& cell) {
    switch (cell.type) {
      case SQLITE_INTEGER:
        return sqlite3_bind_int64(raw, index, cell.integer);
      case SQLITE_FLOAT:
        return sqlite3_bind_double(raw, index, cell.real);
      case SQLITE_TEXT:
        return sqlite3_bind_text64(raw, index, cell.data, cell.size, SQLITE_STATIC, SQLITE_UTF8);
      case SQLITE_BLOB:
        return sqlite3_bind_blob64(raw, index, cell.data, cell.size, SQLITE_STATIC);
      default:
        return sqlite3_bind_null(raw, index);
    }
  };
  const std::size_t width = columns.size();
  (void)transaction([&] {
    for (std::size_t row = 0; row + width <= cells.size(); row += width) {
      insert->reset();
      bool bound = true;
      for (std::size_t i = 0; i < width; ++i)
        bound = bind(static_cast<int>(i) + 1, cells[row + i]) == SQLITE_OK && bound;
      // A row the fresh table refuses is left behind; the others still come.
      if (bound && insert->execute())
        ++carried.rows;
      else
        ++carried.leftOut;
    }
    return true;
  });
  return carried;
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
  if (dbOK()) return sqlite3_errmsg(database());
  return openFailure_.empty() ? "the database is not open" : openFailure_;
}

std::optional<std::string> MMSQLite3DB::stringWithUTF8String(const char* utf8) {
  if (!utf8) return std::nullopt;
  return std::string(utf8);
}

}  // namespace ads::mediora
