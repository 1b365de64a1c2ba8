// The binary property list writer ("bplist00"), in time and memory linear in the list.
//
// It writes the bytes libplist's own writer wrote for every list this system stores, so
// the stored files do not change: objects numbered depth first (a dictionary's keys and
// values in its order, each key before its value), one object for equal strings, equal
// keys, integers, reals, booleans, dates and UIDs (data, arrays and dictionaries are never
// shared), integers and UIDs in 1, 2, 4 or 8 big-endian bytes, a real in 4 bytes when a
// float holds it exactly, non-ASCII strings in UTF-16, and references and offsets in the
// fewest bytes that hold the object count and the offset table's position. Where libplist
// wrote damaged bytes it writes sound ones: ill-formed UTF-8 becomes U+FFFD, and a UID
// wider than 32 bits (which libplist cut to its low byte, and which no reader takes) is
// written as the one-key dictionary it is in memory, so it reads back unchanged.
//
// It refuses, with the reason, what a property list cannot hold: a null value, a string
// or key holding a NUL byte, nesting deeper than kMaxPropertyListDepth, and a date whose
// whole seconds do not fit 32 bits (what the XML path refuses too).
//
// Thread safety: stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/value.h"

namespace platform::detail {

// A date as a property list stores it: whole seconds since 2001 and microseconds
// (0 <= usec < 1,000,000), rounded to the microsecond; nothing when out of range.
struct PropertyListDate {
  std::int32_t seconds;
  std::int32_t microseconds;
};
[[nodiscard]] std::optional<PropertyListDate> propertyListDate(double timeIntervalSinceReferenceDate);

// The one-key dictionary {"CF$UID": integer} that stands for a keyed-archive UID.
[[nodiscard]] bool isPropertyListUid(const Value& value);

// `value` as a binary property list, or nothing with *problem saying why it cannot be one.
[[nodiscard]] std::optional<Data> binaryPropertyListData(const Value& value, std::string* problem);

}  // namespace platform::detail
