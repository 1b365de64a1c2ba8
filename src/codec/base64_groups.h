// The inner loops that the two Base64 codecs share: the byte-buffer codec (base64.h) and
// the transcoder (base64_transcoder.h). Both encode 3 bytes as 4 characters of the
// RFC 4648 alphabet with "=" padding and differ only in their line breaks; both decode
// through a 256-entry table and differ in what a zero byte means and in how they finish an
// incomplete group, which each decides from the IncompleteGroup left here.
//
// Internal to those two codecs; plain functions over caller buffers, no shared state.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

namespace codec::detail {

inline constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two characters for every 12-bit value, so that a 3-byte group takes two lookups.
inline constexpr auto kBase64Pairs = [] {
  std::array<std::array<char, 2>, 4096> pairs{};
  for (std::size_t i = 0; i < pairs.size(); i++) {
    pairs[i] = {kBase64Alphabet[i >> 6], kBase64Alphabet[i & 63]};
  }
  return pairs;
}();

// The 8 bytes at `p` as a number, the first byte the most significant.
inline std::uint64_t loadBigEndian64(const std::uint8_t* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::little) {
    word = (word & 0x00000000FFFFFFFF) << 32 | (word & 0xFFFFFFFF00000000) >> 32;
    word = (word & 0x0000FFFF0000FFFF) << 16 | (word & 0xFFFF0000FFFF0000) >> 16;
    word = (word & 0x00FF00FF00FF00FF) << 8 | (word & 0xFF00FF00FF00FF00) >> 8;
  }
  return word;
}

// Encodes the whole 3-byte groups of `in`: the 24 bits of a group, high bit first, give
// four 6-bit indexes into the alphabet, taken here as two 12-bit indexes into the pairs.
// Returns the end of the 4 * groups characters.
inline char* encodeBase64Groups(const std::uint8_t* in, std::size_t groups, char* out) {
  // Two groups at a time from one 8-byte load, while a third group keeps the load within
  // the input.
  for (; groups >= 3; groups -= 2, in += 6, out += 8) {
    std::uint64_t bits = loadBigEndian64(in);
    std::memcpy(out, kBase64Pairs[bits >> 52].data(), 2);
    std::memcpy(out + 2, kBase64Pairs[(bits >> 40) & 0xFFF].data(), 2);
    std::memcpy(out + 4, kBase64Pairs[(bits >> 28) & 0xFFF].data(), 2);
    std::memcpy(out + 6, kBase64Pairs[(bits >> 16) & 0xFFF].data(), 2);
  }
  for (; groups > 0; groups--, in += 3, out += 4) {
    std::uint32_t bits = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
    std::memcpy(out, kBase64Pairs[bits >> 12].data(), 2);
    std::memcpy(out + 2, kBase64Pairs[bits & 0xFFF].data(), 2);
  }
  return out;
}

// The number of characters encodeBase64() writes for `size` bytes.
constexpr std::size_t base64EncodedLength(std::size_t size, std::size_t groupsPerLine,
                                          std::size_t lineBreakLength) {
  std::size_t groups = (size + 2) / 3;
  return groups * 4 + (groupsPerLine > 0 ? groups / groupsPerLine * lineBreakLength : 0);
}

// Encodes `size` bytes of `in` into `out`, which has room for base64EncodedLength()
// characters, and returns the end of the text. A final group of 1 or 2 bytes gives 2 or 3
// characters and "=" padding to 4. `lineBreak` follows every `groupsPerLine`-th group, the
// padded one included; 0 groups per line never breaks.
inline char* encodeBase64(const std::uint8_t* in, std::size_t size, char* out,
                          std::size_t groupsPerLine, std::string_view lineBreak) {
  // Without line breaks the count of groups left in the line never runs out.
  const std::size_t lineGroups =
      groupsPerLine > 0 ? groupsPerLine : std::numeric_limits<std::size_t>::max();
  std::size_t lineLeft = lineGroups;
  auto endGroups = [&](std::size_t groups) {
    lineLeft -= groups;
    if (lineLeft == 0) {
      out = std::copy(lineBreak.begin(), lineBreak.end(), out);
      lineLeft = lineGroups;
    }
  };
  for (std::size_t whole = size / 3; whole > 0;) {
    std::size_t run = whole < lineLeft ? whole : lineLeft;
    out = encodeBase64Groups(in, run, out);
    in += 3 * run;
    whole -= run;
    endGroups(run);
  }
  if (std::size_t rest = size % 3; rest > 0) {
    std::uint32_t b0 = in[0];
    std::uint32_t b1 = rest > 1 ? in[1] : 0;
    out[0] = kBase64Alphabet[b0 >> 2];
    out[1] = kBase64Alphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
    out[2] = rest > 1 ? kBase64Alphabet[(b1 & 0x0F) << 2] : '=';
    out[3] = '=';
    out += 4;
    endGroups(1);
  }
  return out;
}

// Decode tables map every byte value to its 6-bit value or to one of these codes, which all
// have the bit kNotAValue set.
using Base64DecodeTable = std::array<std::uint8_t, 256>;
inline constexpr std::uint8_t kNotAValue = 0x40;
inline constexpr std::uint8_t kSkipCharacter = kNotAValue;
inline constexpr std::uint8_t kEndOfText = kNotAValue | 1;

// The alphabet's values, "=" ending the text and every other byte value skipped.
constexpr Base64DecodeTable base64DecodeTable() {
  Base64DecodeTable table{};
  for (auto& entry : table) entry = kSkipCharacter;
  for (int i = 0; i < 64; i++) {
    table[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  table['='] = kEndOfText;
  return table;
}

// The 32-bit word whose bytes in memory are b0, b1, b2, b3, whatever the byte order.
constexpr std::uint32_t wordOfBytes(std::uint32_t b0, std::uint32_t b1, std::uint32_t b2,
                                    std::uint32_t b3) {
  if constexpr (std::endian::native == std::endian::little) {
    return b0 | b1 << 8 | b2 << 16 | b3 << 24;
  } else {
    return b0 << 24 | b1 << 16 | b2 << 8 | b3;
  }
}

// For each position in a group of four characters, what each character adds to the three
// bytes of the group, as a word whose first three bytes in memory are those bytes: the
// four lookups ORed together are the group, ready to store. A character that is not a
// value sets the fourth byte instead, so one test finds any of them in the group.
struct Base64QuadTables {
  std::uint32_t position[4][256];
};
inline constexpr std::uint32_t kQuadNotAValue = wordOfBytes(0, 0, 0, 1);

constexpr Base64QuadTables base64QuadTables(const Base64DecodeTable& values) {
  Base64QuadTables tables{};
  for (std::size_t c = 0; c < 256; c++) {
    std::uint32_t v = values[c];
    if (v & kNotAValue) {
      for (auto& position : tables.position) position[c] = kQuadNotAValue;
      continue;
    }
    tables.position[0][c] = wordOfBytes(v << 2, 0, 0, 0);
    tables.position[1][c] = wordOfBytes(v >> 4, (v << 4) & 0xFF, 0, 0);
    tables.position[2][c] = wordOfBytes(0, v >> 2, (v << 6) & 0xFF, 0);
    tables.position[3][c] = wordOfBytes(0, 0, v, 0);
  }
  return tables;
}

// The group being collected when decoding stopped: `bits` holds its `count` values (0 to
// 3) as the quad tables place them, so its first bytes in memory are the bytes they give.
struct IncompleteGroup {
  std::uint32_t bits = 0;
  int count = 0;
  bool endedAtPadding = false;  // stopped at "=" rather than at the end of the text
};

// Decodes `size` characters of `in` into `out` up to the end or the first character that
// `values` maps to kEndOfText, skipping those it maps to kSkipCharacter: each group of four
// values gives three bytes. `quads` are the tables made from `values`. Returns the end of
// the bytes, at most size / 4 * 3, and leaves the last group, if incomplete, in
// `unfinished` for the caller to finish. Bytes after the returned end, up to size / 4 * 3,
// may be overwritten.
inline std::uint8_t* decodeBase64Groups(const Base64DecodeTable& values,
                                        const Base64QuadTables& quads, const std::uint8_t* in,
                                        std::size_t size, std::uint8_t* out,
                                        IncompleteGroup& unfinished) {
  const std::uint8_t* const end = in + size;
  std::uint32_t bits = 0;
  int count = 0;
  // The four lookups of a group ORed together: its three bytes, or kQuadNotAValue set.
  auto lookUpGroup = [&quads](const std::uint8_t* p) {
    return quads.position[0][p[0]] | quads.position[1][p[1]] | quads.position[2][p[2]] |
           quads.position[3][p[3]];
  };
  while (in != end) {
    if (count == 0) {
      // Text without skipped characters is all whole groups: lookups, one test and a store
      // per group, two groups at a time and then one, until a group holds anything other
      // than four values. A store writes a fourth byte, which the next group overwrites;
      // the text left after the groups is there to overwrite it, or else it ends within
      // size / 4 * 3 bytes of output.
      for (; end - in >= 12; in += 8, out += 6) {
        std::uint32_t first = lookUpGroup(in), second = lookUpGroup(in + 4);
        if ((first | second) & kQuadNotAValue) break;
        std::memcpy(out, &first, 4);
        std::memcpy(out + 3, &second, 4);
      }
      for (; end - in >= 8; in += 4, out += 3) {
        std::uint32_t group = lookUpGroup(in);
        if (group & kQuadNotAValue) break;
        std::memcpy(out, &group, 4);
      }
    }
    // One character at a time near the end of the text, and until the group that holds a
    // skipped character is complete.
    std::uint8_t c = *in++;
    if (values[c] == kEndOfText) {
      unfinished.endedAtPadding = true;
      break;
    }
    if (values[c] & kNotAValue) continue;
    bits |= quads.position[count++][c];
    if (count == 4) {
      std::memcpy(out, &bits, 3);
      out += 3;
      bits = 0;
      count = 0;
    }
  }
  unfinished.bits = bits;
  unfinished.count = count;
  return out;
}

// Writes the first `bytes` (1 or 2) bytes that the incomplete group `unfinished` gives, its
// missing values counting as zeros, and returns their end.
inline std::uint8_t* writeIncompleteGroup(const IncompleteGroup& unfinished, int bytes,
                                          std::uint8_t* out) {
  if (bytes > 1) {
    std::memcpy(out, &unfinished.bits, 2);
    return out + 2;
  }
  std::memcpy(out, &unfinished.bits, 1);
  return out + 1;
}

}  // namespace codec::detail
