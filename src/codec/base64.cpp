#include "codec/base64.h"

#include <cassert>

#include "codec/base64_groups.h"

namespace codec {

namespace {

// Every byte outside the alphabet is skipped, a zero byte included.
constexpr detail::Base64DecodeTable kDecodeTable = detail::base64DecodeTable();
constexpr detail::Base64QuadTables kQuadTables = detail::base64QuadTables(kDecodeTable);

}  // namespace

std::string base64Encoding(std::span<const std::uint8_t> data, std::uint32_t lineLength) {
  // A line ends with the group that reaches or passes `lineLength` characters.
  std::size_t groupsPerLine = (std::size_t{lineLength} + 3) / 4;
  std::string text(detail::base64EncodedLength(data.size(), groupsPerLine, 1), '\0');
  [[maybe_unused]] char* end =
      detail::encodeBase64(data.data(), data.size(), text.data(), groupsPerLine, "\n");
  assert(end == text.data() + text.size());
  return text;
}

platform::Data dataWithBase64EncodedString(std::string_view text) {
  // Whole groups give at most text.size() / 4 * 3 bytes, and the group cut short by "=" at
  // most 2 more.
  platform::Data bytes(text.size() / 4 * 3 + 2);
  detail::IncompleteGroup unfinished;
  std::uint8_t* end = detail::decodeBase64Groups(kDecodeTable, kQuadTables,
                                                 reinterpret_cast<const std::uint8_t*>(text.data()),
                                                 text.size(), bytes.data(), unfinished);
  // At "=" a group of one or two values gives one byte and one of three gives two; without
  // "=" the incomplete group is dropped.
  if (unfinished.endedAtPadding && unfinished.count > 0) {
    end = detail::writeIncompleteGroup(unfinished, unfinished.count == 3 ? 2 : 1, end);
  }
  bytes.resize(static_cast<std::size_t>(end - bytes.data()));
  return bytes;
}

}  // namespace codec
