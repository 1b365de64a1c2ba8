/*
 * Converts between the app's Value tree and property list bytes in XML and binary form, with
 * libplist parsing both forms and writing XML and a separate writer producing binary. Reading
 * refuses empty, oversized or structurally problematic input before libplist sees it, then toValue
 * walks libplist's tree into a Value, refusing nesting past a fixed depth. XML writing goes the
 * other way through toPlist. writeToFile encodes, reruns the reader's checks on the bytes, and
 * writes only what the reader would accept. costOf and itemsThatFit estimate a value's binary size
 * and object count against the same reader limits.
 */
#include "platform/base/property_list.h"

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/atomic_file.h"
#include "platform/base/binary_property_list_writer.h"
#include "platform/base/property_list_scan.h"
#include "platform/base/string_utils.h"

namespace platform {

namespace {

// The platform's property list error codes.
constexpr long kPropertyListWriteInvalidError = 3851;

// Frees a libplist node, and with it every child the node owns, when a PlistPtr goes out of scope.
struct PlistDeleter {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// Buffers and strings that libplist allocates with malloc.
struct MallocDeleter {
  void operator()(void* p) const { std::free(p); }
};
using MallocPtr = std::unique_ptr<char, MallocDeleter>;

// Builds an error in the Cocoa error domain with the given code, the description going under
// NSLocalizedDescription.
Error plistError(long code, std::string description) {
  Error e;
  e.domain = "NSCocoaErrorDomain";
  e.code = code;
  e.userInfo["NSLocalizedDescription"] = std::move(description);
  return e;
}

// A UID node reads as a one-entry dictionary under this key, and toPlist writes such a dictionary
// back as a UID.
constexpr std::string_view kUidKey = "CF$UID";

// Nesting deeper than this is refused rather than risking the stack.
constexpr int kMaxDepth = detail::kMaxPropertyListDepth;

// Recursive conversion of a libplist node; depth counts from 0 at the root, and any unsupported
// node type or nesting past kMaxDepth makes the whole result nullopt.
std::optional<Value> toValue(plist_t node, int depth) {
  if (depth > kMaxDepth) return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return Value(b != 0);
    }
    case PLIST_UINT: {
      std::uint64_t u = 0;
      plist_get_uint_val(node, &u);
      return Value(static_cast<long long>(u));
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return Value(d);
    }
    case PLIST_STRING: {
      // Read with its length: a string holding a NUL byte makes libplist's copying getter
      // abort the process.
      std::uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      // A null pointer from libplist gives an empty string rather than a failure.
      return Value(text ? std::string(text, length) : std::string());
    }
    case PLIST_KEY: {
      char* raw = nullptr;
      plist_get_key_val(node, &raw);
      MallocPtr s(raw);
      return Value(std::string(s ? s.get() : ""));
    }
    case PLIST_DATA: {
      char* raw = nullptr;
      std::uint64_t length = 0;
      plist_get_data_val(node, &raw, &length);
      MallocPtr bytes(raw);
      const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes.get());
      // Copies the malloc'd bytes into a Data before MallocPtr frees them; a null buffer yields
      // empty Data.
      return Value(bytes ? Data(begin, begin + length) : Data{});
    }
    case PLIST_DATE: {
      std::int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      // libplist truncates toward zero and hands the fraction back without its sign, so a
      // date before 2001 subtracts it. (Within the first second before 2001 the sign is
      // lost by libplist itself.)
      double fraction = std::abs(static_cast<double>(usec)) / 1e6;
      // For sec 10 and usec 250000 the result is 10.25; for sec -1 and usec 500000 it is -1.5.
      return Value(Date{sec < 0 ? sec - fraction : sec + fraction});
    }
    case PLIST_UID: {
      std::uint64_t u = 0;
      plist_get_uid_val(node, &u);
      return Value(Dictionary{{std::string(kUidKey), Value(static_cast<long long>(u))}});
    }
    case PLIST_ARRAY: {
      // Iterated, not indexed: reaching an item by its index walks the list up to it.
      Array out;
      // Reserving the list's size up front means the loop's push_back calls don't reallocate.
      out.reserve(plist_array_get_size(node));
      plist_array_iter it = nullptr;
      plist_array_new_iter(node, &it);
      std::unique_ptr<void, MallocDeleter> iter(it);
      for (;;) {
        plist_t element = nullptr;
        plist_array_next_item(node, it, &element);
        // A null element marks the end of the array.
        if (!element) break;
        auto item = toValue(element, depth + 1);
        // One failing element, unsupported or too deep, fails the array and everything that
        // contains it.
        if (!item) return std::nullopt;
        out.push_back(std::move(*item));
      }
      return Value(std::move(out));
    }
    case PLIST_DICT: {
      std::vector<Dictionary::value_type> entries;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      std::unique_ptr<void, MallocDeleter> iter(it);
      for (;;) {
        char* rawKey = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, it, &rawKey, &item);
        // Wrapped before the end check so that any key returned with the final null item is still
        // freed.
        MallocPtr key(rawKey);
        if (!item) break;
        auto v = toValue(item, depth + 1);
        if (!v) return std::nullopt;
        entries.emplace_back(std::string(key ? key.get() : ""), std::move(*v));
      }
      return Value(Dictionary::fromEntries(std::move(entries)));
    }
    default:
      return std::nullopt;
  }
}

bool hasNul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

// The inverse of toValue for the XML path; on failure it reports through error and returns null,
// and any children already attached are freed with their parent.
PlistPtr toPlist(const Value& v, int depth, Error* error) {
  if (depth > kMaxDepth) {
    fail(error, plistError(kPropertyListWriteInvalidError, "property list nested too deeply"));
    return nullptr;
  }
  switch (v.type()) {
    case Value::Type::Null:
      fail(error,
           plistError(kPropertyListWriteInvalidError, "a property list cannot hold a null value"));
      return nullptr;
    case Value::Type::Boolean:
      return PlistPtr(plist_new_bool(v.boolValue() ? 1 : 0));
    case Value::Type::Integer:
      return PlistPtr(plist_new_uint(static_cast<std::uint64_t>(v.integerValue())));
    case Value::Type::Real:
      return PlistPtr(plist_new_real(v.doubleValue()));
    case Value::Type::String:
      if (hasNul(*v.asString())) {
        fail(error, plistError(kPropertyListWriteInvalidError,
                               "a property list string cannot hold a NUL character"));
        return nullptr;
      }
      // The NUL check comes first because c_str() would end the string at its first NUL and
      // silently shorten it.
      return PlistPtr(plist_new_string(std::string(*v.asString()).c_str()));
    case Value::Type::Data: {
      const Data& d = *v.asData();
      return PlistPtr(plist_new_data(reinterpret_cast<const char*>(d.data()), d.size()));
    }
    case Value::Type::Date: {
      // The date helper returns nothing when the interval can't be expressed as libplist's seconds
      // and microseconds, which becomes a write error.
      auto date = detail::propertyListDate(v.asDate()->timeIntervalSinceReferenceDate);
      if (!date) {
        fail(error, plistError(kPropertyListWriteInvalidError, "date out of range"));
        return nullptr;
      }
      return PlistPtr(plist_new_date(date->seconds, date->microseconds));
    }
    case Value::Type::Array: {
      PlistPtr out(plist_new_array());
      for (const Value& item : *v.asArray()) {
        PlistPtr p = toPlist(item, depth + 1, error);
        if (!p) return nullptr;
        // Released only after a successful conversion; if a later item fails, out frees the items
        // already appended.
        plist_array_append_item(out.get(), p.release());  // the array owns it now
      }
      return out;
    }
    case Value::Type::Dictionary: {
      const Dictionary& d = *v.asDictionary();
      // A dictionary the UID check accepts becomes a single UID node built from its first entry's
      // integer, undoing what toValue does with UID nodes.
      if (detail::isPropertyListUid(v)) {
        return PlistPtr(
            plist_new_uid(static_cast<std::uint64_t>(d.begin()->second.integerValue())));
      }
      PlistPtr out(plist_new_dict());
      for (const auto& [key, item] : d) {
        if (hasNul(key)) {
          fail(error, plistError(kPropertyListWriteInvalidError,
                                 "a property list key cannot hold a NUL character"));
          return nullptr;
        }
        PlistPtr p = toPlist(item, depth + 1, error);
        if (!p) return nullptr;
        plist_dict_set_item(out.get(), key.c_str(), p.release());  // the dict owns it now
      }
      return out;
    }
  }
  return nullptr;
}

constexpr std::string_view kBinaryMagic = "bplist00";

// Why the reader would refuse a list of these bytes before parsing it, or nothing.
std::optional<std::string> readProblem(std::string_view bytes, bool binary) {
  // Binary and XML input have separate pre-parse checks; a returned string is the reason, and
  // nullopt means parsing may go ahead.
  return binary ? detail::binaryPropertyListProblem(bytes) : detail::xmlPropertyListProblem(bytes);
}

// The bytes of a string as the binary form keeps it: ASCII as it is, anything else as
// UTF-16, two bytes a unit (ill-formed UTF-8 as U+FFFD, as the writer writes it).
std::uint64_t binaryStringBytes(std::string_view s) {
  // Any byte with its high bit set rules out ASCII, so "abc" counts 3 bytes, while "é" counts 2:
  // one UTF-16 unit.
  const bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return (c & 0x80) == 0; });
  return ascii ? s.size() : 2 * std::uint64_t{utf16Length(s)};
}

// One object's part of the binary form, besides its string or data bytes: its marker and
// count (at most 1 + 9), its offset-table entry and the one reference to it (at most 8
// each), and a number or date (at most 16).
constexpr std::uint64_t kEncodedObjectBytes = 48;
// The header and trailer of a binary list.
constexpr std::uint64_t kEncodedListBytes = 8 + 32;

PropertyListCost leafCost(std::uint64_t bytes) {
  // One object with its payload bytes and encoded size; a three-byte string costs 1 object, 3
  // bytes and 51 encoded bytes.
  return PropertyListCost{1, bytes, kEncodedObjectBytes + bytes};
}

}  // namespace

bool PropertyListCost::readable() const {
  // The object and byte limits are the reader's own, and the encoded size includes the 40 bytes of
  // header and trailer so the whole file fits kMaxFileBytes.
  const detail::PropertyListLimits limits;
  return objects <= limits.objects && bytes <= limits.bytes &&
         encodedBytes + kEncodedListBytes <= PropertyList::kMaxFileBytes;
}

PropertyListCost PropertyList::costOf(const Value& value) {
  // A walk with a stack of our own: how deep a Value nests is not bounded here.
  PropertyListCost cost;
  // Visit order doesn't matter because the costs are only summed; every container, key and leaf
  // adds one object.
  std::vector<const Value*> pending{&value};
  while (!pending.empty()) {
    const Value* v = pending.back();
    pending.pop_back();
    switch (v->type()) {
      case Value::Type::String:
        cost += leafCost(binaryStringBytes(*v->asString()));
        break;
      case Value::Type::Data:
        cost += leafCost(v->asData()->size());
        break;
      case Value::Type::Array:
        cost += leafCost(0);
        for (const Value& item : *v->asArray()) pending.push_back(&item);
        break;
      case Value::Type::Dictionary:
        cost += leafCost(0);
        for (const auto& [key, item] : *v->asDictionary()) {
          // Each dictionary key counts as a string object of its own, besides the value it maps
          // to.
          cost += leafCost(binaryStringBytes(key));
          pending.push_back(&item);
        }
        break;
      default:
        cost += leafCost(0);
        break;
    }
  }
  return cost;
}

// Greedy in order: each item is kept only if base plus it stays readable, and a skipped item adds
// nothing, so a later smaller item can still be kept after a larger one was refused.
std::vector<bool> PropertyList::itemsThatFit(PropertyListCost base, std::span<const Value> items) {
  std::vector<bool> kept(items.size(), false);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const PropertyListCost with = base + costOf(items[i]);
    if (with.readable()) {
      base = with;
      kept[i] = true;
    }
  }
  return kept;
}

std::optional<Value> PropertyList::fromData(std::string_view bytes, PropertyListFormat* format,
                                            Error* error) {
  // libplist takes a 32-bit length, so anything longer is refused here, as is empty input.
  if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    fail(error, plistError(kPropertyListReadCorruptError,
                           bytes.empty() ? "unparsable property list: no data"
                                         : "unparsable property list: too large"));
    return std::nullopt;
  }
  // Only the binary magic prefix selects the binary parser; everything else goes to the XML
  // parser.
  const bool binary = bytes.starts_with(kBinaryMagic);
  // libplist itself would overflow its stack or exhaust memory on some lists: check first.
  if (auto problem = readProblem(bytes, binary)) {
    fail(error, plistError(kPropertyListReadCorruptError, "unparsable property list: " + *problem));
    return std::nullopt;
  }
  plist_t raw = nullptr;
  // Cannot truncate, since larger inputs were refused above.
  const auto length = static_cast<std::uint32_t>(bytes.size());
  if (binary) {
    plist_from_bin(bytes.data(), length, &raw);
  } else {
    plist_from_xml(bytes.data(), length, &raw);
  }
  PlistPtr root(raw);
  if (!root) {
    fail(error, plistError(kPropertyListReadCorruptError,
                           binary ? "unparsable property list: damaged binary property list"
                                  : "unparsable property list: not a valid XML property list"));
    return std::nullopt;
  }
  // Conversion starts at depth 0, and a null result covers both unsupported node types and nesting
  // past the depth limit.
  auto value = toValue(root.get(), 0);
  if (!value) {
    fail(error, plistError(kPropertyListReadCorruptError,
                           "unparsable property list: unsupported or too deeply nested value"));
    return std::nullopt;
  }
  // The format is written only on success, so a caller's variable is untouched when parsing fails.
  if (format) *format = binary ? PropertyListFormat::Binary : PropertyListFormat::XML;
  return value;
}

std::optional<Value> PropertyList::fromData(std::span<const std::uint8_t> bytes,
                                            PropertyListFormat* format, Error* error) {
  // Reinterprets the bytes as characters and views them in place for the string_view overload.
  return fromData(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                  format, error);
}

std::optional<Value> PropertyList::fromFile(const std::filesystem::path& path,
                                            PropertyListFormat* format, Error* error,
                                            std::size_t maxBytes) {
  auto bytes = readWholeFile(path, error, maxBytes);
  if (!bytes) return std::nullopt;
  // A local error lets the path be added to a parse failure before it goes to the caller; a read
  // failure is reported exactly as readWholeFile gave it.
  Error parseError;
  auto value = fromData(*bytes, format, &parseError);
  if (!value) {
    parseError.userInfo["NSFilePath"] = path.string();
    parseError.userInfo["NSLocalizedDescription"] += " (" + path.string() + ")";
    fail(error, std::move(parseError));
  }
  return value;
}

std::optional<Data> PropertyList::toData(const Value& value, PropertyListFormat format,
                                         Error* error) {
  // Binary output never goes through toPlist; the writer returns its own reason on failure, which
  // becomes the error description.
  if (format == PropertyListFormat::Binary) {
    // Our own writer: linear in the list, where libplist's grows with the square of it.
    std::string problem;
    auto data = detail::binaryPropertyListData(value, &problem);
    if (!data) fail(error, plistError(kPropertyListWriteInvalidError, problem));
    return data;
  }
  PlistPtr root = toPlist(value, 0, error);
  if (!root) return std::nullopt;
  char* raw = nullptr;
  std::uint32_t length = 0;
  // libplist allocates the XML buffer; a null buffer means encoding failed.
  plist_to_xml(root.get(), &raw, &length);
  MallocPtr bytes(raw);
  if (!bytes) {
    fail(error, plistError(kPropertyListWriteInvalidError, "cannot encode the property list"));
    return std::nullopt;
  }
  const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes.get());
  return Data(begin, begin + length);
}

bool PropertyList::writeToFile(const Value& value, const std::filesystem::path& path,
                               PropertyListFormat format, Error* error) {
  auto data = toData(value, format, error);
  if (!data) return false;
  const std::string_view bytes(reinterpret_cast<const char*>(data->data()), data->size());
  // The reader's own checks, so that what is written is what the next launch reads.
  std::optional<std::string> problem;
  // The size limit is checked here as well as the structural checks, since readProblem alone
  // doesn't cover it on this path.
  if (bytes.size() > kMaxFileBytes) {
    problem = "larger than " + std::to_string(kMaxFileBytes) + " bytes";
  } else {
    problem = readProblem(bytes, format == PropertyListFormat::Binary);
  }
  if (problem) {
    fail(error, plistError(kPropertyListWriteInvalidError,
                           "property list not written, it could not be read back: " + *problem +
                               " (" + path.string() + ")"));
    return false;
  }
  // Reached only when the encoded bytes pass the same checks fromData applies before parsing.
  return writeFileAtomically(path, bytes, error);
}

}  // namespace platform
