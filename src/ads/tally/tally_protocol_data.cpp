/*
 * Writes each field type of the upload body into a growing byte string. Integers go through one
 * big-endian writer; signed values are first cast to unsigned so their two's-complement bits are
 * written, and floats are written through their IEEE bit pattern. Times become whole milliseconds
 * truncated toward zero, clamped instead of overflowing. Strings are cut to 255 UTF-16 units
 * before their 16-bit byte length is written.
 */
#include "ads/tally/tally_protocol_data.h"

#include <bit>
#include <cmath>

#include "platform/base/string_utils.h"

namespace ads::tally {

namespace {

template <typename Unsigned>
void appendBigEndian(Unsigned value, std::string& data) {
  // Emits the top byte first: for uint16 0x1234 the shifts are 8 then 0, giving 0x12, 0x34.
  for (int shift = (sizeof(Unsigned) - 1) * 8; shift >= 0; shift -= 8)
    data.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// Seconds as whole milliseconds, truncated toward zero. Out-of-range times (never made by
// this client) clamp instead of overflowing.
std::int64_t wholeMilliseconds(double seconds) {
  // Truncation goes toward zero: 1.2345 s gives 1234 ms, and -0.0015 s gives -1 ms rather than -2.
  double ms = std::trunc(seconds * 1000.0);
  // The negated test also sends NaN to INT64_MIN. Both bounds sit just inside the int64 range, so
  // the cast below is always defined.
  if (!(ms > -9.2e18)) return INT64_MIN;
  if (ms > 9.2e18) return INT64_MAX;
  return static_cast<std::int64_t>(ms);
}

}  // namespace

void TallyProtocolData::appendByte(std::int8_t value, std::string& data) {
  // -1 becomes the single byte 0xff.
  data.push_back(static_cast<char>(value));
}

void TallyProtocolData::appendBoolean(bool value, std::string& data) {
  data.push_back(value ? 1 : 0);
}

void TallyProtocolData::appendUshort(std::uint16_t value, std::string& data) {
  appendBigEndian(value, data);
}

void TallyProtocolData::appendInt(std::int32_t value, std::string& data) {
  // -2 becomes fffffffe.
  appendBigEndian(static_cast<std::uint32_t>(value), data);
}

void TallyProtocolData::appendLong(std::int64_t value, std::string& data) {
  appendBigEndian(static_cast<std::uint64_t>(value), data);
}

void TallyProtocolData::appendTimestamp(platform::Date date, std::string& data) {
  appendLong(millisecondsSince1970(date), data);
}

void TallyProtocolData::appendDouble(double value, std::string& data) {
  // 1.5 is written as 3ff8000000000000.
  appendBigEndian(std::bit_cast<std::uint64_t>(value), data);
}

void TallyProtocolData::appendFloat(float value, std::string& data) {
  appendBigEndian(std::bit_cast<std::uint32_t>(value), data);
}

void TallyProtocolData::appendTinyData(std::string_view value, std::string& data) {
  // For 300 bytes, 300 % 256 = 44, so the length byte says 44 and only the first 44 bytes follow.
  const std::size_t length = value.size() % 256;
  data.push_back(static_cast<char>(length));
  data.append(value.substr(0, length));
}

void TallyProtocolData::appendString(std::optional<std::string_view> value, std::string& data) {
  if (!value) {
    // An absent string and an empty one both come out as 0000 and cannot be told apart.
    appendUshort(0, data);
    return;
  }
  // The length written is the byte size after cutting, so it always matches the bytes appended.
  std::string text = limitStringLength(*value);
  // 255 UTF-16 units are at most 765 UTF-8 bytes, well inside the 16-bit length.
  appendUshort(static_cast<std::uint16_t>(text.size()), data);
  data += text;
}

std::string TallyProtocolData::limitStringLength(std::string_view value) {
  // Only text of more than 85 bytes can hold 256 UTF-16 units.
  if (value.size() <= kMaxStringUnits / 3 || platform::utf16Length(value) <= kMaxStringUnits)
    return platform::sanitizedUtf8(value);
  // The offset moves back to the start of a pair that the cut would split.
  std::size_t end = platform::utf8OffsetFromUtf16Offset(value, kMaxStringUnits);
  // For 128 four-byte emoji, unit 255 falls inside the 128th pair, so the offset lands at 127 * 4
  // = 508 bytes.
  return platform::sanitizedUtf8(value.substr(0, end));
}

std::int64_t TallyProtocolData::millisecondsSince1970(platform::Date date) {
  return wholeMilliseconds(date.timeIntervalSince1970());
}

std::int64_t TallyProtocolData::timeIntervalFrom(std::optional<platform::Date> from,
                                                 std::optional<platform::Date> to) {
  if (!from || !to) return 0;
  // 100 s to 103.0019 s gives 3001 ms, and the reverse gives -3001, since truncation goes toward
  // zero both ways.
  return wholeMilliseconds(to->timeIntervalSince1970() - from->timeIntervalSince1970());
}

}  // namespace ads::tally
