// Checks on a property list's bytes before libplist parses them.
//
// libplist recurses once per nesting level, so a list nested a hundred thousand deep
// overflows the stack inside it, before any limit of ours could run; and it copies every
// shared reference of a binary list, so a few hundred bytes of arrays that point at each
// other expand to billions of objects. These scans run first and in bounded memory, without
// recursion of their own.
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
// The most objects (dictionary keys included) a list may expand to once every shared
// reference of a binary list is copied: room for the largest feed archives, far below
// what would exhaust memory.
inline constexpr std::uint64_t kMaxPropertyListObjects = std::uint64_t{1} << 23;

// Nothing when an XML list's elements nest no deeper than its values may; else why not.
// Comments, CDATA sections, processing instructions and declarations are skipped.
[[nodiscard]] std::optional<std::string> xmlPropertyListProblem(std::string_view bytes);

// Nothing when a binary list ("bplist00") is well formed enough to walk, holds no cycle,
// nests no deeper than kMaxPropertyListDepth and expands to at most `maxObjects` objects;
// else why not.
[[nodiscard]] std::optional<std::string> binaryPropertyListProblem(
    std::string_view bytes, std::uint64_t maxObjects = kMaxPropertyListObjects);

}  // namespace platform::detail
