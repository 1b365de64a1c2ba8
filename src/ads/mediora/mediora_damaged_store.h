// Damage done to a Mediora store file the way a phone meets it (a write cut short, a page
// overwritten, a header that is no database's), for the tests of the stores' recovery.
// The file must be closed by every connection.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ads::mediora::testing {

// The file's bytes.
inline std::string storeBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeStoreBytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// The page size the file's header gives (bytes 16 and 17, big-endian; 1 means 65536).
inline std::size_t storePageSize(const std::string& bytes) {
  const auto high = static_cast<unsigned char>(bytes.at(16));
  const auto low = static_cast<unsigned char>(bytes.at(17));
  const std::size_t size = (std::size_t{high} << 8) | low;
  return size == 1 ? 65536 : size;
}

// Fills page `number` (from 1) with a byte no b-tree page starts with.
inline void overwriteStorePage(const std::filesystem::path& file, std::size_t number) {
  std::string bytes = storeBytes(file);
  const std::size_t size = storePageSize(bytes);
  bytes.replace((number - 1) * size, size, std::string(size, '\x7f'));
  writeStoreBytes(file, bytes);
}

// The number of the page that holds the text `marker`; 0 when none does.
inline std::size_t storePageHolding(const std::filesystem::path& file, const std::string& marker) {
  const std::string bytes = storeBytes(file);
  const std::size_t at = bytes.find(marker);
  return at == std::string::npos ? 0 : at / storePageSize(bytes) + 1;
}

// The root pages of the named tables and indexes.
inline std::vector<std::size_t> storeRootPages(const std::filesystem::path& file,
                                               const std::vector<std::string>& names) {
  std::vector<std::size_t> pages;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    for (const auto& name : names) {
      sqlite3_stmt* statement = nullptr;
      sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE name = ?;", -1, &statement,
                         nullptr);
      sqlite3_bind_text(statement, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(statement) == SQLITE_ROW)
        pages.push_back(static_cast<std::size_t>(sqlite3_column_int64(statement, 0)));
      sqlite3_finalize(statement);
    }
  }
  sqlite3_close(db);
  return pages;
}

// Adds a table the stores do not know, filled past a few pages, at the end of the file:
// pages that lie after a store's own, for damage "after the table".
inline void appendForeignPages(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_exec(db,
                 "CREATE TABLE foreignPages (x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                 "SELECT i + 1 FROM n WHERE i < 40) INSERT INTO foreignPages SELECT "
                 "randomblob(400) FROM n;",
                 nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
}

// One kind of damage to a store file, and the rows (by their index among the markers) a
// salvage must give back after it.
struct StoreDamage {
  std::string name;
  std::function<void(const std::filesystem::path&)> damage;
  std::set<int> rows;
};

// What a cut's name adds when rows are kept and an index's root lies past the cut: a walk
// through the index would find no row there (no error), where the table has them.
inline constexpr std::string_view kIndexPastTheCut = " (an index past the cut)";

// The table of damage for a store file whose table `table` holds one row for each of
// `markers` (a text found nowhere else in the file) and whose `indexes` index it: cuts
// before, inside and after the table's pages and at half the file, its indexes' root
// pages overwritten, one of its leaves overwritten, junk over the header. Worked out from
// the sound file; a case is in the table only where the file's layout is as it assumes
// (no cut inside a table of one page, say), and a cut that leaves rows while an index is
// lost says so in its name: callers check the names they rely on.
inline std::vector<StoreDamage> storeDamageTable(const std::filesystem::path& file,
                                                 const std::string& table,
                                                 const std::vector<std::string>& indexes,
                                                 const std::vector<std::string>& markers) {
  const std::string bytes = storeBytes(file);
  const std::size_t pageSize = storePageSize(bytes);
  const std::size_t root = storeRootPages(file, {table}).at(0);
  const std::vector<std::size_t> indexRoots = storeRootPages(file, indexes);
  std::vector<std::size_t> leaves;
  for (const auto& marker : markers) leaves.push_back(storePageHolding(file, marker));
  const std::size_t middle = leaves.at(leaves.size() / 2);
  const std::size_t last = std::max(root, *std::max_element(leaves.begin(), leaves.end()));
  auto rowsWhere = [&](const std::function<bool(std::size_t)>& kept) {
    std::set<int> rows;
    for (std::size_t i = 0; i < leaves.size(); ++i)
      if (kept(leaves[i])) rows.insert(static_cast<int>(i));
    return rows;
  };
  auto cutToBytes = [](std::size_t size) {
    return [size](const std::filesystem::path& target) {
      std::string cut = storeBytes(target);
      cut.resize(size);
      writeStoreBytes(target, cut);
    };
  };
  std::vector<StoreDamage> cases;
  // A cut to `size` bytes, named for whether it leaves rows with an index lost.
  auto cut = [&](std::string name, std::size_t size) {
    auto kept = rowsWhere([&](std::size_t page) { return page * pageSize <= size; });
    if (!kept.empty() && std::any_of(indexRoots.begin(), indexRoots.end(),
                                     [&](std::size_t page) { return page * pageSize > size; }))
      name += kIndexPastTheCut;
    cases.push_back({std::move(name), cutToBytes(size), std::move(kept)});
  };
  if (indexRoots.size() != indexes.size() ||
      std::find(leaves.begin(), leaves.end(), 0) != leaves.end())
    return cases;
  if (root > 1) cut("cut before the table", (root - 1) * pageSize);
  if (root < middle) cut("cut inside the table", middle * pageSize);
  if (last * pageSize < bytes.size()) cut("cut after the table", last * pageSize);
  // Half the file, as a write cut short leaves it.
  cut("cut in half", bytes.size() / 2);
  cases.push_back({"index pages overwritten",
                   [indexRoots](const std::filesystem::path& target) {
                     for (const auto page : indexRoots) overwriteStorePage(target, page);
                   },
                   rowsWhere([](std::size_t) { return true; })});
  cases.push_back(
      {"table page overwritten",
       [middle](const std::filesystem::path& target) { overwriteStorePage(target, middle); },
       rowsWhere([&](std::size_t page) { return page != middle; })});
  // A root above its leaves: SQLite reaches no row, the leaves are all still there.
  if (std::find(leaves.begin(), leaves.end(), root) == leaves.end())
    cases.push_back(
        {"table root overwritten",
         [root](const std::filesystem::path& target) { overwriteStorePage(target, root); },
         rowsWhere([](std::size_t) { return true; })});
  cases.push_back({"junk over the header",
                   [](const std::filesystem::path& target) {
                     std::string junk = storeBytes(target);
                     junk.replace(0, 100, std::string(100, 'x'));
                     writeStoreBytes(target, junk);
                   },
                   rowsWhere([](std::size_t) { return true; })});
  return cases;
}

// A cut's name when it keeps rows while an index is lost.
inline std::string pastTheIndex(const std::string& cut) {
  return cut + std::string(kIndexPastTheCut);
}

// A store the damage table is run on: its rows, the padding that makes each one's marker,
// whether pages of another table follow its own, and the cases its layout must give.
struct DamagedStoreShape {
  const char* name;
  int rows;
  std::size_t pad;
  bool foreignPages;
  std::vector<std::string> expected;
};

// Two stores: one of `manyRows` rows over many pages, followed by another table's; and a
// few rows on one page, whose indexes lie past the cut after it, and past half the file
// when `halfCutLosesAnIndex` (the store's other tables and their indexes decide it).
inline std::vector<DamagedStoreShape> damagedStoreShapes(int manyRows, bool halfCutLosesAnIndex) {
  return {
      {"many pages",
       manyRows,
       180,
       true,
       {"cut before the table", "cut inside the table", "cut after the table", "cut in half",
        "index pages overwritten", "table page overwritten", "table root overwritten",
        "junk over the header"}},
      {"one page",
       8,
       16,
       false,
       {"cut before the table", pastTheIndex("cut after the table"),
        halfCutLosesAnIndex ? pastTheIndex("cut in half") : "cut in half",
        "index pages overwritten", "table page overwritten", "junk over the header"}},
  };
}

// The names of the cases, in order.
inline std::vector<std::string> storeDamageNames(const std::vector<StoreDamage>& cases) {
  std::vector<std::string> names;
  for (const auto& c : cases) names.push_back(c.name);
  return names;
}

// The copies of `file` moved aside as damaged.
inline std::vector<std::filesystem::path> damagedCopiesOf(const std::filesystem::path& file) {
  std::vector<std::filesystem::path> copies;
  std::error_code ec;
  const std::string prefix = file.filename().string() + ".damaged-";
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix) && !name.ends_with("-journal")) copies.push_back(entry.path());
  }
  return copies;
}

// Every row of `table` as one text, its columns' SQL literals in table order: a row read
// with zeros where its end was tells from the row read whole.
inline std::set<std::string> storeRows(const std::filesystem::path& file,
                                       const std::string& table) {
  std::set<std::string> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    std::string literals;
    sqlite3_stmt* info = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM pragma_table_info(?);", -1, &info, nullptr);
    sqlite3_bind_text(info, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(info) == SQLITE_ROW)
      literals += std::string(literals.empty() ? "" : " || ',' || ") + "quote(\"" +
                  reinterpret_cast<const char*>(sqlite3_column_text(info, 0)) + "\")";
    sqlite3_finalize(info);
    sqlite3_stmt* select = nullptr;
    const std::string sql = "SELECT " + literals + " FROM \"" + table + "\";";
    sqlite3_prepare_v2(db, sql.c_str(), -1, &select, nullptr);
    while (sqlite3_step(select) == SQLITE_ROW)
      rows.insert(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
    sqlite3_finalize(select);
  }
  sqlite3_close(db);
  return rows;
}

// Overwrites the root page of `table` in the sound store at `file` (a root above its
// leaves, every leaf whole) and runs `salvage` (which opens the store on the damaged file,
// closes it and answers the log lines): every row of the sound file comes back as it was,
// none other (no row deleted before, whose page is free but still holds it), and the
// normal log says the rows were read from the table's pages.
inline void checkLostRootPage(const std::filesystem::path& file, const std::string& table,
                              const std::function<std::vector<std::string>()>& salvage) {
  const std::set<std::string> soundRows = storeRows(file, table);
  ASSERT_FALSE(soundRows.empty());
  const std::size_t root = storeRootPages(file, {table}).at(0);
  {
    const std::string bytes = storeBytes(file);
    ASSERT_NE(static_cast<unsigned char>(bytes.at((root - 1) * storePageSize(bytes))), 0x0d)
        << "the root of '" << table << "' is its only leaf";
  }
  overwriteStorePage(file, root);
  const std::vector<std::string> log = salvage();
  const std::set<std::string> carried = storeRows(file, table);
  std::size_t missing = 0;
  for (const auto& row : soundRows) missing += carried.contains(row) ? 0 : 1;
  std::size_t foreign = 0;
  for (const auto& row : carried) foreign += soundRows.contains(row) ? 0 : 1;
  EXPECT_EQ(missing, 0u) << "of " << soundRows.size();
  EXPECT_EQ(foreign, 0u) << "rows the sound file did not hold, of " << carried.size();
  const std::string lost = "the table '" + table + "' of the damaged copy lost its root page";
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& line) {
    return line.find(lost) != std::string::npos;
  })) << [&] {
    std::string lines;
    for (const auto& line : log) lines += "\n" + line;
    return lines;
  }();
}

// A cut of the file to `size` bytes, through the cell of one row on a table leaf.
struct CutThroughARow {
  std::string name;
  std::size_t size;
  // The row's header stands before the cut: SQLite reads the row, zeros for the rest,
  // and the salvage must count it left out. Without it SQLite may not read the row at all.
  bool rowReads;
};

// Cuts through the cell of the row whose `marker` the sound file `bytes` holds, on a
// table leaf page: its first bytes, its marker, its last byte (where the cell that the
// pointer array places next begins). Nothing when the marker is on no table leaf.
inline std::vector<CutThroughARow> cutsThroughTheRowOf(const std::string& bytes,
                                                       const std::string& marker) {
  const std::size_t pageSize = storePageSize(bytes);
  const std::size_t at = bytes.find(marker);
  if (at == std::string::npos) return {};
  const std::size_t start = at / pageSize * pageSize;
  const std::size_t head = start + (start == 0 ? 100 : 0);
  const auto byte = [&](std::size_t i) {
    return std::size_t{static_cast<unsigned char>(bytes[i])};
  };
  if (byte(head) != 0x0d) return {};
  std::vector<std::size_t> cells;
  for (std::size_t i = 0; i < ((byte(head + 3) << 8) | byte(head + 4)); ++i)
    cells.push_back(start + ((byte(head + 8 + 2 * i) << 8) | byte(head + 9 + 2 * i)));
  cells.push_back(start + pageSize);
  std::sort(cells.begin(), cells.end());
  const auto next = std::upper_bound(cells.begin(), cells.end(), at);
  if (next == cells.begin() || next == cells.end()) return {};
  const std::size_t cell = *(next - 1);
  return {{"through the cell's first bytes", cell + 2, false},
          {"through its text", at + 3, true},
          {"through the cell's last byte", *next - 1, true}};
}

// Cuts the sound store at `file`, one cut after the other, through the cell of a row in
// the middle of the page that holds the middle of `markers`, and runs `salvage` (which
// opens the store on the cut file, closes it and answers the log lines) after each. Every
// row of `table` carried over is one of the sound file's, read whole; each row on the
// pages before and each later row of that page (whose cells lie before the cut) comes
// back, the row cut through does not, and the log line counts what was left out.
inline void checkCutsThroughARow(const std::filesystem::path& file, const std::string& table,
                                 const std::vector<std::string>& markers,
                                 const std::function<std::vector<std::string>()>& salvage) {
  const std::string sound = storeBytes(file);
  const std::set<std::string> soundRows = storeRows(file, table);
  const std::size_t pageSize = storePageSize(sound);
  const auto pageOf = [&](std::size_t row) { return sound.find(markers.at(row)) / pageSize; };
  const auto rowText = [&](std::size_t row) {
    for (const auto& text : soundRows)
      if (text.find(markers.at(row)) != std::string::npos) return text;
    return std::string();
  };
  const std::size_t page = pageOf(markers.size() / 2);
  std::vector<std::size_t> onPage;
  for (std::size_t row = 0; row < markers.size(); ++row)
    if (pageOf(row) == page) onPage.push_back(row);
  ASSERT_GE(onPage.size(), 3u) << "too few rows on the page " << page + 1;
  const std::size_t cutRow = onPage.at(onPage.size() / 2);
  const auto cuts = cutsThroughTheRowOf(sound, markers.at(cutRow));
  ASSERT_EQ(cuts.size(), 3u) << "the row " << cutRow << " is on no table leaf";
  for (const auto& cut : cuts) {
    for (const auto& copy : damagedCopiesOf(file)) std::filesystem::remove(copy);
    writeStoreBytes(file, sound.substr(0, cut.size));
    const std::vector<std::string> log = salvage();
    const std::set<std::string> carried = storeRows(file, table);
    for (const auto& row : carried)
      EXPECT_TRUE(soundRows.contains(row)) << cut.name << ": a row not read whole: " << row;
    for (std::size_t row = 0; row < markers.size(); ++row) {
      const bool whole = pageOf(row) < page || (pageOf(row) == page && row > cutRow);
      if (whole) {
        EXPECT_TRUE(carried.contains(rowText(row))) << cut.name << ": row " << row;
      }
    }
    EXPECT_FALSE(carried.contains(rowText(cutRow))) << cut.name;
    const auto counted = std::find_if(log.begin(), log.end(), [&](const std::string& line) {
      return line.find("into the fresh store, left out ") != std::string::npos &&
             (!cut.rowReads || line.find("left out 0 ") == std::string::npos);
    });
    EXPECT_TRUE(counted != log.end()) << cut.name << ": no count of the rows left out" << [&] {
      std::string lines;
      for (const auto& line : log) lines += "\n" + line;
      return lines;
    }();
  }
  writeStoreBytes(file, sound);
  for (const auto& copy : damagedCopiesOf(file)) std::filesystem::remove(copy);
}

}  // namespace ads::mediora::testing
