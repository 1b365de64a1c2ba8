// SQLiteFilePages: a reader of an SQLite database file's own pages, by the file format
// SQLite documents, for salvaging a store whose b-tree lost a page that SQLite's own reads
// must pass (a table's root or interior page). It walks each b-tree from its root to find
// the pages the tree still reaches, tells the table leaf pages that no sound tree reaches
// and that are not free (the leaves of a damaged tree), and reads the records of a leaf
// page, following a record's overflow chain.
//
// The bytes are outside input (a damaged file): every offset is checked against its page
// and every page number against the file; a walk never visits a page twice. A free page
// keeps the rows deleted from it, so leaves are offered only when the free-page list reads
// whole: rows a store deleted must never come back.
//
// Ownership: holds the file's bytes. Thread safety: none needed (immutable after reading).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace ads::mediora {

// One value of a record as the file holds it.
struct RecordValue {
  enum class Type { Null, Integer, Real, Text, Blob };
  Type type = Type::Null;
  std::int64_t integer = 0;
  double real = 0;
  std::string_view bytes;  // of a text or blob; valid while the row is handed over
};

class SQLiteFilePages {
 public:
  // The file's pages, read whole; nothing when it cannot be read. `pageSize` is the size
  // its pages are read at (a header under junk cannot give it).
  static std::optional<SQLiteFilePages> read(const std::filesystem::path& file,
                                             std::size_t pageSize);
  SQLiteFilePages(std::string bytes, std::size_t pageSize);

  std::size_t pageSize() const { return pageSize_; }
  // Pages the file holds whole.
  std::uint32_t pageCount() const { return pageCount_; }
  // The free-page list read whole: every page on it is known.
  bool freePagesKnown() const { return freePagesKnown_; }

  // The pages of the b-tree whose root is `root` (a table's when `table`, an index's
  // otherwise) that the walk reaches, and whether every page on the way was one of the
  // tree's kind.
  struct Tree {
    std::vector<std::uint32_t> pages;
    bool whole = true;
    bool rootReads = true;
  };
  Tree walk(std::uint32_t root, bool table) const;

  // The whole table leaf pages that are neither in `reached` nor free, in file order;
  // nothing while the free pages are not known.
  std::vector<std::uint32_t> unreachedTableLeaves(
      const std::unordered_set<std::uint32_t>& reached) const;

  // The number of fields of the first record on the table leaf `page` that reads; nothing
  // when none does.
  std::optional<std::size_t> firstRecordWidth(std::uint32_t page) const;

  // Hands each record of the table leaf `page` that reads whole to `row` (its row id and
  // fields, in table order); answers how many cells did not read (a cell or field outside
  // its page, an overflow chain that breaks, a reserved field type).
  using RowSink = std::function<void(std::int64_t rowid, std::span<const RecordValue> fields)>;
  std::size_t readLeaf(std::uint32_t page, const RowSink& row) const;

  // A file cut inside a page: that page's number (one past pageCount()), or 0 when the
  // file ends on a page's end.
  std::uint32_t cutPage() const;
  // The row ids of the cells of the cut page, when it is a table leaf, that run past the
  // file's end (SQLite reads the missing bytes as zeros): a cell whose pointer or whose
  // part on the page is not all in the file.
  std::set<std::int64_t> rowidsCutByTheFileEnd() const;

 private:
  // The page's bytes; empty for a page number outside the file.
  std::string_view page(std::uint32_t number) const;
  // Where the b-tree header of page `number` starts (page 1 has the file header first).
  static std::size_t headerOffset(std::uint32_t number) { return number == 1 ? 100 : 0; }
  // How many bytes of a payload of `size` stay on a table leaf (the rest overflows, and
  // the number of the first overflow page follows them).
  std::size_t bytesOnLeaf(std::uint64_t size) const;
  // The bytes of the record of payload `size` whose local part starts at `local` on the
  // page; the overflow chain is gathered into `scratch`. Nothing when it does not read.
  std::optional<std::string_view> payload(std::string_view leaf, std::size_t local,
                                          std::uint64_t size, std::string& scratch) const;
  // Parses a record's fields into `fields`; false when it does not read.
  static bool parseRecord(std::string_view record, std::vector<RecordValue>& fields);
  void readFreePages();

  std::string bytes_;
  std::size_t pageSize_ = 0;
  std::size_t usable_ = 0;  // the page size less the bytes each page keeps back
  std::uint32_t pageCount_ = 0;
  bool freePagesKnown_ = false;
  std::unordered_set<std::uint32_t> free_;
};

}  // namespace ads::mediora
