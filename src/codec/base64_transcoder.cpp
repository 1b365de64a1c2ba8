#include "codec/base64_transcoder.h"

#include <cstdint>
#include <cstring>

#include "codec/base64_groups.h"

namespace codec {

namespace {

constexpr std::size_t kLineLength = 72;
constexpr std::size_t kWrappedLineLength = kLineLength + 2;  // with CR LF
constexpr std::size_t kGroupsPerLine = kLineLength / 4;

// Bytes of 128 and above are skipped like every other byte outside the alphabet, and a zero
// byte counts as a zero value.
constexpr detail::Base64DecodeTable kTranscoderDecodeTable = [] {
  detail::Base64DecodeTable table = detail::base64DecodeTable();
  table[0] = 0;
  return table;
}();
constexpr detail::Base64QuadTables kTranscoderQuadTables = detail::base64QuadTables(kTranscoderDecodeTable);

}  // namespace

std::size_t EstimateBas64EncodedDataSize(std::size_t inDataSize) {
  std::size_t characters = (inDataSize + 2) / 3 * 4;
  return characters / kLineLength * kWrappedLineLength + characters % kLineLength;
}

bool Base64EncodeData(const void* inInputData, std::size_t inInputDataSize, char* outOutputData,
                      std::size_t* ioOutputDataSize, Base64Wrap wrap) {
  if (*ioOutputDataSize < EstimateBas64EncodedDataSize(inInputDataSize)) return false;
  // A line of 72 characters is 18 groups, so breaking after every 18th group puts CR LF
  // wherever the output position (CR LF included) reaches 72 modulo 74.
  char* end = detail::encodeBase64(static_cast<const std::uint8_t*>(inInputData), inInputDataSize,
                                   outOutputData,
                                   wrap == Base64Wrap::AtLineBreaks ? kGroupsPerLine : 0, "\r\n");
  // What was written, not the estimate: without wrapping the estimate still counts the
  // CR LF pairs, and callers take this length as the length of the text.
  *ioOutputDataSize = static_cast<std::size_t>(end - outOutputData);
  return true;
}

std::size_t EstimateBas64DecodedDataSize(std::size_t inDataSize) {
  return (inDataSize + 3) / 4 * 3;
}

bool Base64DecodeData(const void* inInputData, std::size_t inInputDataSize, void* ioOutputData,
                      std::size_t* ioOutputDataSize) {
  auto* out = static_cast<std::uint8_t*>(ioOutputData);
  const std::size_t capacity = *ioOutputDataSize;
  if (capacity < EstimateBas64DecodedDataSize(inInputDataSize)) {
    if (capacity > 0) std::memset(out, '.', capacity);
    return false;
  }
  detail::IncompleteGroup unfinished;
  std::uint8_t* end = detail::decodeBase64Groups(kTranscoderDecodeTable, kTranscoderQuadTables,
                                                 static_cast<const std::uint8_t*>(inInputData),
                                                 inInputDataSize, out, unfinished);
  // A trailing unfinished group yields the bytes it completes: two values one, three two.
  if (unfinished.count > 1) {
    end = detail::writeIncompleteGroup(unfinished, unfinished.count - 1, end);
  }
  *ioOutputDataSize = static_cast<std::size_t>(end - out);
  // The capacity is "." wherever no byte was decoded; filling only the rest afterwards
  // leaves the same bytes as filling it all first, in one pass over the buffer less.
  if (capacity > *ioOutputDataSize) std::memset(end, '.', capacity - *ioOutputDataSize);
  return true;
}

}  // namespace codec
