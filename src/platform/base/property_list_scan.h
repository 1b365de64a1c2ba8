// Checks on a property list's bytes before libplist parses them.
//
// libplist recurses once per nesting level, so a list nested a hundred thousand deep
// overflows the stack inside it, before any limit of ours could run; and it copies every
// shared reference of a binary list, so a few hundred bytes of arrays that point at each
// other expand to billions of objects, and a string shared a hundred thousand times to
// gigabytes. These scans run first and in bounded memory, without recursion of their own.
//
// Thread safety: stateless functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::detail {

// Values nested deeper than this (the root is at depth 0) are refused.
inline constexpr int kMaxPropertyListDepth = 512;

// What a list may expand to once every shared reference of a binary list is copied: its
// objects (dictionary keys included) and the bytes of its strings and data (an ASCII string
// counts its bytes, any other its UTF-16 code units twice, as the binary form stores them).
// A parsed object costs about a hundred bytes in libplist and as much again as a Value, so
// these bound what reading a list costs; they leave room for the largest feed archives and
// analytics stores, which the writers keep within them.
struct PropertyListLimits {
  std::uint64_t objects = std::uint64_t{1} << 21;
  std::uint64_t bytes = std::uint64_t{128} << 20;
};

// Nothing when an XML list's elements nest no deeper than its values may; else why not.
// Comments, CDATA sections, processing instructions and declarations are skipped.
[[nodiscard]] std::optional<std::string> xmlPropertyListProblem(std::string_view bytes);

// Nothing when a binary list ("bplist00") is well formed enough to walk, holds no cycle,
// nests no deeper than kMaxPropertyListDepth and expands within `limits`; else why not.
[[nodiscard]] std::optional<std::string> binaryPropertyListProblem(
    std::string_view bytes, const PropertyListLimits& limits = {});

}  // namespace platform::detail
