/*
 * Reads an SQLite database's raw bytes page by page, by the documented file format rather than
 * through the SQLite library. The constructor fixes the usable page size and the count of whole
 * pages and, only under an SQLite header, loads the free-page list; walk follows one b-tree's
 * child pointers, unreachedTableLeaves scans the other pages for table leaves, and readLeaf
 * decodes each cell through payload and parseRecord. Offsets are checked against usable_ or the
 * page size, and page numbers against pageCount_.
 */
#include "ads/mediora/sqlite_file_pages.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <utility>

#include "platform/base/atomic_file.h"

namespace ads::mediora {

namespace {

// The kinds of b-tree page, the first byte of its header.
constexpr unsigned char kIndexInterior = 2;
constexpr unsigned char kTableInterior = 5;
constexpr unsigned char kIndexLeaf = 10;
constexpr unsigned char kTableLeaf = 13;

constexpr std::string_view kMagic("SQLite format 3\0", 16);

unsigned byteAt(std::string_view bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]);
}

// A big-endian unsigned number of `width` bytes at `at`; the caller checked the bounds.
std::uint64_t bigEndian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = (value << 8) | byteAt(bytes, at + i);
  return value;
}

// A varint at `at` (one to nine bytes, seven bits a byte but all eight of the ninth),
// advancing `at`; nothing when it runs past `end`.
std::optional<std::uint64_t> varint(std::string_view bytes, std::size_t& at, std::size_t end) {
  std::uint64_t value = 0;
  for (int i = 0; i < 9; ++i) {
    if (at >= end) return std::nullopt;
    const unsigned byte = byteAt(bytes, at++);
    if (i == 8) return (value << 8) | byte;
    value = (value << 7) | (byte & 0x7f);
    if (!(byte & 0x80)) return value;
  }
  return value;
}

}  // namespace

std::optional<SQLiteFilePages> SQLiteFilePages::read(const std::filesystem::path& file,
                                                     std::size_t pageSize) {
  auto bytes = platform::readWholeFile(file);
  // 512 is the smallest page size the format allows; a smaller one is refused here, while the
  // constructor given one directly leaves an object with no pages.
  if (!bytes || pageSize < 512) return std::nullopt;
  return SQLiteFilePages(std::move(*bytes), pageSize);
}

SQLiteFilePages::SQLiteFilePages(std::string bytes, std::size_t pageSize)
    : bytes_(std::move(bytes)), pageSize_(pageSize) {
  if (pageSize_ < 512 || bytes_.size() < 100) return;
  const bool ours = std::string_view(bytes_).starts_with(kMagic);
  // A header under junk keeps nothing back.
  const std::size_t reserved = ours ? byteAt(bytes_, 20) : 0;
  // Byte 20 of the header is the space each page reserves; the format requires at least 480 usable
  // bytes, so with 512-byte pages at most 32 may be reserved.
  if (reserved + 480 > pageSize_) return;
  usable_ = pageSize_ - reserved;
  pageCount_ = static_cast<std::uint32_t>(
      std::min<std::size_t>(bytes_.size() / pageSize_, std::numeric_limits<std::uint32_t>::max()));
  if (ours) readFreePages();
}

void SQLiteFilePages::readFreePages() {
  // The header names the first trunk page and how many pages are free; each trunk names
  // the next trunk and its leaves. The list is known only when it reads to the count.
  const auto expected = bigEndian(bytes_, 36, 4);
  auto trunk = static_cast<std::uint32_t>(bigEndian(bytes_, 32, 4));
  std::uint64_t seen = 0;
  while (trunk != 0) {
    const std::string_view at = page(trunk);
    // Inserting into free_ doubles as loop detection: a page met twice ends the read with
    // freePagesKnown_ left false.
    if (at.empty() || !free_.insert(trunk).second) return;
    ++seen;
    const auto leaves = bigEndian(at, 4, 4);
    // Leaf slots fill the trunk after its eight header bytes; with 4096 usable bytes that is at
    // most 1022.
    if (leaves > (usable_ - 8) / 4) return;
    for (std::size_t i = 0; i < leaves; ++i) {
      // A free page past the end of a file cut short still counts.
      const auto leaf = static_cast<std::uint32_t>(bigEndian(at, 8 + 4 * i, 4));
      if (leaf == 0 || !free_.insert(leaf).second) return;
      ++seen;
    }
    if (seen > expected) return;
    trunk = static_cast<std::uint32_t>(bigEndian(at, 0, 4));
  }
  freePagesKnown_ = seen == expected;
}

// Pages count from 1, so page 3 at 4096 bytes a page starts at byte 8192; widening before the
// multiplication keeps large page numbers from wrapping.
std::string_view SQLiteFilePages::page(std::uint32_t number) const {
  if (number == 0 || number > pageCount_) return {};
  return std::string_view(bytes_).substr(std::size_t{number - 1} * pageSize_, pageSize_);
}

// Depth-first with an explicit stack, so a deep tree cannot exhaust the call stack; a page that
// does not read marks the tree not whole, and the walk goes on.
SQLiteFilePages::Tree SQLiteFilePages::walk(std::uint32_t root, bool table) const {
  Tree tree;
  const unsigned interior = table ? kTableInterior : kIndexInterior;
  const unsigned leaf = table ? kTableLeaf : kIndexLeaf;
  std::unordered_set<std::uint32_t> visited;
  std::vector<std::uint32_t> pending{root};
  while (!pending.empty()) {
    const std::uint32_t number = pending.back();
    pending.pop_back();
    const std::string_view at = page(number);
    const std::size_t head = headerOffset(number);
    // A page outside the file, of another kind, or met twice (a loop): the tree lost it.
    const bool reads = !at.empty() && visited.insert(number).second &&
                       (byteAt(at, head) == interior || byteAt(at, head) == leaf);
    if (!reads) {
      tree.whole = false;
      if (number == root) tree.rootReads = false;
      continue;
    }
    tree.pages.push_back(number);
    if (byteAt(at, head) == leaf) continue;
    // Interior header: cell count at offset 3, right-most child at 8, then two-byte cell pointers
    // from 12, each cell beginning with its four-byte left child.
    const std::size_t cells = bigEndian(at, head + 3, 2);
    if (head + 12 + 2 * cells > usable_) {
      tree.whole = false;
      continue;
    }
    pending.push_back(static_cast<std::uint32_t>(bigEndian(at, head + 8, 4)));
    for (std::size_t i = 0; i < cells; ++i) {
      const std::size_t cell = bigEndian(at, head + 12 + 2 * i, 2);
      if (cell + 4 > usable_) {
        tree.whole = false;
        continue;
      }
      pending.push_back(static_cast<std::uint32_t>(bigEndian(at, cell, 4)));
    }
  }
  return tree;
}

std::vector<std::uint32_t> SQLiteFilePages::unreachedTableLeaves(
    const std::unordered_set<std::uint32_t>& reached) const {
  std::vector<std::uint32_t> leaves;
  if (!freePagesKnown_) return leaves;
  // Page 1 holds the schema's own table.
  for (std::uint32_t number = 2; number <= pageCount_; ++number) {
    if (reached.contains(number) || free_.contains(number)) continue;
    const std::string_view at = page(number);
    // Only a page whose type byte says table leaf and whose cell pointer array fits the usable
    // area qualifies; reached and free pages were skipped before.
    if (byteAt(at, 0) == kTableLeaf && 8 + 2 * bigEndian(at, 3, 2) <= usable_)
      leaves.push_back(number);
  }
  return leaves;
}

// The format's rule for how much of a table leaf's payload stays local. With 4096 usable bytes,
// most is 4061 and least is 4084*32/255-23 = 489; a 5000-byte payload keeps 489 + 4511 % 4092 =
// 908 bytes on the leaf.
std::size_t SQLiteFilePages::bytesOnLeaf(std::uint64_t size) const {
  const std::uint64_t most = usable_ - 35;
  if (size <= most) return static_cast<std::size_t>(size);
  const std::uint64_t least = (usable_ - 12) * 32 / 255 - 23;
  const std::uint64_t spread = least + (size - least) % (usable_ - 4);
  return static_cast<std::size_t>(spread <= most ? spread : least);
}

// A payload wholly on the leaf comes back as a view into the page; otherwise it is copied into
// scratch, and the result lasts only until scratch is reused.
std::optional<std::string_view> SQLiteFilePages::payload(std::string_view leaf, std::size_t local,
                                                         std::uint64_t size,
                                                         std::string& scratch) const {
  const std::size_t onLeaf = bytesOnLeaf(size);
  if (onLeaf == size) {
    if (local + size > usable_) return std::nullopt;
    return leaf.substr(local, size);
  }
  // The rest goes to overflow pages, whose first four bytes name the next one. No payload
  // is larger than the file could hold.
  if (size > std::uint64_t{pageCount_} * usable_) return std::nullopt;
  if (local + onLeaf + 4 > usable_) return std::nullopt;
  scratch.assign(leaf.substr(local, onLeaf));
  auto next = static_cast<std::uint32_t>(bigEndian(leaf, local + onLeaf, 4));
  std::unordered_set<std::uint32_t> visited;
  while (scratch.size() < size) {
    const std::string_view at = page(next);
    if (at.empty() || !visited.insert(next).second) return std::nullopt;
    // Each overflow page gives up to usable_ - 4 bytes after its next-page number.
    const std::size_t take = std::min<std::uint64_t>(usable_ - 4, size - scratch.size());
    scratch.append(at.substr(4, take));
    next = static_cast<std::uint32_t>(bigEndian(at, 0, 4));
  }
  return std::string_view(scratch);
}

bool SQLiteFilePages::parseRecord(std::string_view record, std::vector<RecordValue>& fields) {
  fields.clear();
  std::size_t at = 0;
  // A record is a varint header size, then one serial-type varint per field up to that size, then
  // the field bodies in the same order.
  const auto headerSize = varint(record, at, record.size());
  if (!headerSize || *headerSize < at || *headerSize > record.size()) return false;
  const auto headerEnd = static_cast<std::size_t>(*headerSize);
  std::size_t body = headerEnd;
  while (at < headerEnd) {
    const auto type = varint(record, at, headerEnd);
    if (!type) return false;
    RecordValue value;
    std::size_t width = 0;
    switch (*type) {
      case 0:
        break;
      case 1:
      case 2:
      case 3:
      case 4:
        width = static_cast<std::size_t>(*type);
        break;
      case 5:
        width = 6;
        break;
      case 6:
      case 7:
        width = 8;
        break;
      case 8:
      case 9:
        value.type = RecordValue::Type::Integer;
        value.integer = *type == 9 ? 1 : 0;
        break;
      case 10:
      case 11:  // kept back by the format: no record of a sound page holds them
        return false;
      default:
        // For example type 25 is odd, so text, of (25 - 12) / 2 = 6 bytes; even types are blobs.
        width = static_cast<std::size_t>((*type - 12) / 2);
        value.type = *type % 2 == 0 ? RecordValue::Type::Blob : RecordValue::Type::Text;
    }
    if (width > record.size() - body) return false;
    if (*type >= 1 && *type <= 6) {
      // Two's complement, big-endian: the top bit of the first byte is the sign.
      const std::uint64_t raw = bigEndian(record, body, width);
      // Sign extension: a one-byte 0xFF is shifted up by 56 and arithmetically back down, giving
      // -1.
      const unsigned shift = static_cast<unsigned>(64 - 8 * width);
      value.type = RecordValue::Type::Integer;
      value.integer = static_cast<std::int64_t>(raw << shift) >> shift;
    } else if (*type == 7) {
      value.type = RecordValue::Type::Real;
      value.real = std::bit_cast<double>(bigEndian(record, body, 8));
    } else if (*type >= 12) {
      value.bytes = record.substr(body, width);
    }
    body += width;
    fields.push_back(value);
  }
  return true;
}

std::optional<std::size_t> SQLiteFilePages::firstRecordWidth(std::uint32_t page) const {
  std::optional<std::size_t> width;
  (void)readLeaf(page, [&](std::int64_t, std::span<const RecordValue> fields) {
    if (!width) width = fields.size();
  });
  return width;
}

std::size_t SQLiteFilePages::readLeaf(std::uint32_t number, const RowSink& row) const {
  const std::string_view at = page(number);
  const std::size_t head = headerOffset(number);
  if (at.empty() || byteAt(at, head) != kTableLeaf) return 0;
  const std::size_t cells = bigEndian(at, head + 3, 2);
  const std::size_t pointers = head + 8;
  // When the pointer array leaves the usable area no cell can be located, so all of them count as
  // unread.
  if (pointers + 2 * cells > usable_) return cells;
  std::size_t unread = 0;
  std::string scratch;
  std::vector<RecordValue> fields;
  for (std::size_t i = 0; i < cells; ++i) {
    std::size_t cell = bigEndian(at, pointers + 2 * i, 2);
    if (cell < pointers + 2 * cells || cell >= usable_) {
      ++unread;
      continue;
    }
    // Each cell is a payload-size varint and a rowid varint, both advancing cell to the payload's
    // start.
    const auto size = varint(at, cell, usable_);
    const auto rowid = varint(at, cell, usable_);
    const auto record = size && rowid ? payload(at, cell, *size, scratch) : std::nullopt;
    if (!record || !parseRecord(*record, fields)) {
      ++unread;
      continue;
    }
    row(static_cast<std::int64_t>(*rowid), fields);
  }
  return unread;
}

std::uint32_t SQLiteFilePages::cutPage() const {
  // A usable_ of 0 marks a rejected file. For example 10000 bytes at 4096 a page hold 2 whole
  // pages, so page 3 is cut.
  return usable_ != 0 && bytes_.size() % pageSize_ != 0 ? pageCount_ + 1 : 0;
}

std::set<std::int64_t> SQLiteFilePages::rowidsCutByTheFileEnd() const {
  std::set<std::int64_t> cut;
  const std::uint32_t number = cutPage();
  if (number == 0) return cut;
  const std::size_t start = std::size_t{pageCount_} * pageSize_;
  const std::size_t present = bytes_.size() - start;
  // The page as SQLite reads it: what the file holds, zeros after.
  std::string at(bytes_, start);
  at.resize(pageSize_, '\0');
  const std::size_t head = headerOffset(number);
  if (byteAt(at, head) != kTableLeaf) return cut;
  const std::size_t cells = bigEndian(at, head + 3, 2);
  for (std::size_t i = 0; i < cells && head + 8 + 2 * i + 1 < pageSize_; ++i) {
    const std::size_t pointer = head + 8 + 2 * i;
    std::size_t cell = bigEndian(at, pointer, 2);
    const auto size = varint(at, cell, pageSize_);
    const auto rowid = varint(at, cell, pageSize_);
    if (!size || !rowid) continue;  // a cell whose head leaves the page reads as no row
    // The bytes the cell needs on the page: its local part, plus the four-byte overflow page
    // number when it overflows.
    const std::size_t local = bytesOnLeaf(*size) + (bytesOnLeaf(*size) == *size ? 0 : 4);
    // cell now points past the two varints; a 200-byte local part starting at 900 with 1000 bytes
    // present ends at 1100 and is cut.
    if (pointer + 2 > present || cell + local > present)
      cut.insert(static_cast<std::int64_t>(*rowid));
  }
  return cut;
}

}  // namespace ads::mediora
