// The value forms of a Mediora record's description(), used by the generated
// descriptions (mediora_descriptions.py):
//   - text between double quotes, "(null)" when unset;
//   - integers and booleans in decimal; reals as "%f" in the POSIX locale, whatever the
//     process locale, so a log line reads the same everywhere;
//   - lists as "(\n    a,\n    b\n)" and maps as "{\n    key = value;\n}" (the platform's
//     old-style text form), their texts always quoted, records by their own description;
//     "(null)" when unset.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/base/string_utils.h"

namespace ads::mediora::detail {

inline void appendInteger(std::string& out, long long value) {
  out += std::to_string(value);
}

inline void appendReal(std::string& out, double value) {
  out += platform::formatDouble(value, "%f");
}

inline void appendText(std::string& out, bool isSet, const std::string& value) {
  out += '"';
  out += isSet ? value : "(null)";
  out += '"';
}

// A text inside a list or map: quoted, so that the container's layout stays readable.
inline void appendElement(std::string& out, const std::string& value) {
  platform::appendQuotedText(out, value);
}
inline void appendElement(std::string& out, std::int16_t value) {
  appendInteger(out, value);
}
// A record: its own description, found by argument-dependent lookup.
template <class Record>
requires requires(const Record& r) {
  description(r);
}
void appendElement(std::string& out, const Record& record) {
  out += description(record);
}

template <class T>
void appendElement(std::string& out, const std::vector<T>& list) {
  out += "(\n";
  for (std::size_t i = 0; i < list.size(); ++i) {
    out += "    ";
    appendElement(out, list[i]);
    out += i + 1 < list.size() ? ",\n" : "\n";
  }
  out += ")";
}

template <class K, class V>
void appendElement(std::string& out, const std::map<K, V>& map) {
  out += "{\n";
  for (const auto& [key, value] : map) {
    out += "    ";
    appendElement(out, key);
    out += " = ";
    appendElement(out, value);
    out += ";\n";
  }
  out += "}";
}

template <class T>
void appendObject(std::string& out, bool isSet, const T& value) {
  if (!isSet) {
    out += "(null)";
    return;
  }
  appendElement(out, value);
}

}  // namespace ads::mediora::detail
