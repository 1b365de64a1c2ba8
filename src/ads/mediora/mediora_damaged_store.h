// Damage done to a Mediora store file the way a phone meets it (a write cut short, a page
// overwritten, a header that is no database's), for the tests of the stores' recovery.
// The file must be closed by every connection.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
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

}  // namespace ads::mediora::testing
