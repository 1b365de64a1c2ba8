// Property lists: reading and writing platform::Value trees as XML or binary plists.
//
// Reading detects the format by itself (a binary list starts with "bplist00"). Every plist
// type maps onto a Value: dictionary, array, string, integer (64-bit; libplist keeps
// negative numbers as their two's complement), real, boolean, date and data. A keyed-archive
// UID becomes the dictionary {"CF$UID": n}, as the platform's XML form spells it, and such
// a one-key dictionary with an integer is written back as a UID.
//
// Reading refuses, before parsing, lists nested deeper than 512 levels and binary lists
// whose shared references would expand past detail::PropertyListLimits (objects, and bytes
// of strings and data); files past kMaxFileBytes are not read at all.
//
// Writing fails for what a plist cannot hold: a null Value anywhere in the tree, and
// strings or keys containing a NUL byte (libplist would cut them short). The binary form is
// written by our own writer, in time and memory linear in the list, byte for byte as
// libplist wrote it (see binary_property_list_writer.h); the XML form by libplist. Files are
// written whole (temporary file, flush, rename), and only when they can be read back: a list
// that the reader would refuse (too large, too many objects) is not written at all, so a
// writer never replaces a readable file with one that reads as nothing. Writers of lists
// that grow (feed archives, analytics stores) weigh their parts with costOf() beforehand and
// leave out what does not fit.
//
// Thread safety: stateless functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/value.h"

namespace platform {

// The platform's error code for a list that cannot be read.
inline constexpr long kPropertyListReadCorruptError = 3840;

enum class PropertyListFormat { XML, Binary };

// What a list costs to read back, counted as the reader's limits count it (see
// detail::PropertyListLimits), and an upper bound of the size of its binary form. Costs add
// up: an array costs itself plus its elements.
struct PropertyListCost {
  std::uint64_t objects = 0;       // values, dictionary keys included
  std::uint64_t bytes = 0;         // of strings, keys and data
  std::uint64_t encodedBytes = 0;  // the binary form is never larger

  PropertyListCost& operator+=(const PropertyListCost& other) {
    objects += other.objects;
    bytes += other.bytes;
    encodedBytes += other.encodedBytes;
    return *this;
  }
  friend PropertyListCost operator+(PropertyListCost a, const PropertyListCost& b) {
    return a += b;
  }
  // Whether a binary list of this cost can be written and read back as a file.
  [[nodiscard]] bool readable() const;
};

class PropertyList {
 public:
  // The parsed list, or nothing with *error describing why ("unparsable property list").
  // *format, when given, receives the detected format on success.
  [[nodiscard]] static std::optional<Value> fromData(std::span<const std::uint8_t> bytes,
                                                     PropertyListFormat* format = nullptr,
                                                     Error* error = nullptr);
  [[nodiscard]] static std::optional<Value> fromData(std::string_view bytes,
                                                     PropertyListFormat* format = nullptr,
                                                     Error* error = nullptr);
  // The largest list file read unless the caller names a tighter limit for its kind.
  static constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20;

  // Reads the whole file, then parses it. A missing file gives nothing and an Error whose
  // code is 4 (the platform's "no such file"); anything but a regular file of at most
  // `maxBytes` bytes gives nothing and an error, without blocking.
  [[nodiscard]] static std::optional<Value> fromFile(const std::filesystem::path& path,
                                                     PropertyListFormat* format = nullptr,
                                                     Error* error = nullptr,
                                                     std::size_t maxBytes = kMaxFileBytes);

  // The list's bytes in `format`, or nothing (and *error) when `value` holds what a plist
  // cannot.
  [[nodiscard]] static std::optional<Data> toData(const Value& value, PropertyListFormat format,
                                                  Error* error = nullptr);
  // What `value` costs as a list (a tree: nothing in it is shared).
  [[nodiscard]] static PropertyListCost costOf(const Value& value);
  // Which of `items`, in the order of preference given, a binary list that costs `base`
  // besides them can hold and still be read back: each is kept when it fits with those
  // kept before it. kept[i] tells for items[i].
  [[nodiscard]] static std::vector<bool> itemsThatFit(PropertyListCost base,
                                                      std::span<const Value> items);

  // Writes the list to `path` as one step. False (and *error) on failure, also when the
  // list could not be read back (larger than kMaxFileBytes or past the reader's limits);
  // an existing file is then left untouched.
  [[nodiscard]] static bool writeToFile(const Value& value, const std::filesystem::path& path,
                                        PropertyListFormat format, Error* error = nullptr);
};

}  // namespace platform
