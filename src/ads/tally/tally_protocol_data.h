// TallyProtocolData: the field writers of the analytics upload body.
//
// Every multi-byte number is big-endian. Strings are a 16-bit byte length followed by the
// UTF-8 bytes; a string longer than 255 UTF-16 units is first cut to 255 units, never
// between the halves of a surrogate pair. Counts written as 16-bit values are capped at
// 65535 by their callers (see cappedCount).
//
// Thread safety: stateless functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/date.h"

namespace ads::tally {

class TallyProtocolData {
 public:
  static constexpr std::size_t kMaxStringUnits = 255;
  static constexpr std::uint16_t kMaxCount = 0xFFFF;

  static void appendByte(std::int8_t value, std::string& data);
  static void appendBoolean(bool value, std::string& data);
  static void appendUshort(std::uint16_t value, std::string& data);
  static void appendInt(std::int32_t value, std::string& data);
  static void appendLong(std::int64_t value, std::string& data);
  // Milliseconds since 1970-01-01 UTC, truncated toward zero.
  static void appendTimestamp(platform::Date date, std::string& data);
  static void appendDouble(double value, std::string& data);
  static void appendFloat(float value, std::string& data);
  // Nothing (nil) is written as length 0.
  static void appendString(std::optional<std::string_view> value, std::string& data);
  // One length byte (the length modulo 256), then that many leading bytes.
  // REQUIRES: at most 255 bytes (longer data would be cut by the modulo).
  static void appendTinyData(std::string_view value, std::string& data);

  // The text cut to its first 255 UTF-16 units when it has 256 or more.
  static std::string limitStringLength(std::string_view value);

  // Milliseconds since 1970-01-01 UTC, truncated toward zero: what appendTimestamp writes.
  static std::int64_t millisecondsSince1970(platform::Date date);
  // Milliseconds from `from` to `to`, truncated toward zero; 0 when either is missing.
  static std::int64_t timeIntervalFrom(std::optional<platform::Date> from,
                                       std::optional<platform::Date> to);

  // A count as written in a 16-bit field: at most 65535.
  static std::uint16_t cappedCount(std::size_t count) {
    return count > kMaxCount ? kMaxCount : static_cast<std::uint16_t>(count);
  }
};

}  // namespace ads::tally
